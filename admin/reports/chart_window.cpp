/*
 * Builds a bar-chart window from a list of day weights: one bar per entry, labelled with the day
 * in the report's language, and a weight axis scaled to the largest value. The constructor puts
 * the chart together, shows the window and leaves it to Qt to free it on close. chart_day_label
 * and the private locale_of also serve callers that need the same day labels.
 */
#include "admin/reports/chart_window.h"

#include "admin/lang_data.h"
#include "common/ui/widgets.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDate>
#include <QLocale>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnvik::admin {

namespace {

// Only "pt" and "es" get their own locale; any other language code, including an empty one, falls
// back to US English.
QLocale locale_of(const std::string& language) {
    if (language == "pt") return QLocale(QLocale::Portuguese, QLocale::Brazil);
    if (language == "es") return QLocale(QLocale::Spanish, QLocale::Spain);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

// Beyond this many bars the day labels stand upright so that they do not overlap.
constexpr qsizetype LEVEL_LABELS_UP_TO = 14;

}  // namespace

QString chart_day_label(const std::string& language, const db::Date& day) {
    // "d MMM" gives the day number without a leading zero and the month's short name in that
    // locale's spelling.
    return locale_of(language).toString(QDate(day.year, day.month, day.day), QStringLiteral("d MMM"));
}

ChartWindow::ChartWindow(QWidget* owner, const std::string& language, const std::string& batch,
                         const std::vector<DayWeight>& series)
    : QWidget(owner, Qt::Window) {
    // The window deletes itself when closed, so repeated Chart clicks do not pile up hidden
    // windows.
    setAttribute(Qt::WA_DeleteOnClose);
    // An empty series leaves both date placeholders empty instead of reading front() or back() of
    // an empty vector.
    const QString title =
        lang_text(language, "chart_title")
            .arg(QString::fromStdString(batch),
                 QString::fromStdString(series.empty() ? std::string() : series.front().day.iso()),
                 QString::fromStdString(series.empty() ? std::string() : series.back().day.iso()));
    ui::set_up_window(this, "ChartWindow", title, 1100, 600, true, QStringLiteral("#f0f0f0"));

    bars = new QBarSet(lang_text(language, "chart_axis_weight"));
    QStringList days;
    // Starts at 0, so negative weights never lower the axis minimum.
    double highest = 0;
    for (const auto& entry : series) {
        *bars << entry.weight;
        days << chart_day_label(language, entry.day);
        highest = std::max(highest, entry.weight);
    }
    auto* bar_series = new QBarSeries;
    bar_series->append(bars);

    chart = new QChart;
    chart->addSeries(bar_series);
    chart->setTitle(title);
    chart->legend()->hide();
    // Axis numbers use the same locale as the day labels, for example a decimal comma for "pt".
    chart->setLocalizeNumbers(true);
    chart->setLocale(locale_of(language));

    day_axis = new QBarCategoryAxis;
    day_axis->append(days);
    day_axis->setTitleText(lang_text(language, "chart_axis_day"));
    if (days.size() > LEVEL_LABELS_UP_TO) day_axis->setLabelsAngle(-90);
    chart->addAxis(day_axis, Qt::AlignBottom);
    bar_series->attachAxis(day_axis);

    weight_axis = new QValueAxis;
    weight_axis->setTitleText(lang_text(language, "chart_axis_weight"));
    // When every weight is zero, or there are no bars, the range would be 0 to 0; 1 is used as the
    // top instead.
    weight_axis->setRange(0, highest > 0 ? highest : 1);
    // Rounds the bounds out to tidy tick values, so the top of the axis can lie above the highest
    // bar.
    weight_axis->applyNiceNumbers();
    chart->addAxis(weight_axis, Qt::AlignLeft);
    bar_series->attachAxis(weight_axis);

    // The view is parented to this window, which takes care of the chart and, through it, the
    // series and axes.
    chart_view = new QChartView(chart, this);
    chart_view->setRenderHint(QPainter::Antialiasing);
    ui::name_for_access(chart_view, title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(chart_view);
    show();
}

}  // namespace tarnvik::admin
