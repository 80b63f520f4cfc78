#pragma once

#include "admin/reports/day_series.h"

#include <QWidget>

#include <string>
#include <vector>

class QBarCategoryAxis;
class QBarSet;
class QChart;
class QChartView;
class QValueAxis;

namespace tarnvik::admin {

// A bar chart of one batch's total weight per day, in the language of the report
// that opened it. Not modal; every Chart click opens one more.
class ChartWindow : public QWidget {
    Q_OBJECT

public:
    ChartWindow(QWidget* owner, const std::string& language, const std::string& batch,
                const std::vector<DayWeight>& series);

    QChartView* chart_view = nullptr;
    QChart* chart = nullptr;
    QBarSet* bars = nullptr;
    QBarCategoryAxis* day_axis = nullptr;
    QValueAxis* weight_axis = nullptr;
};

// The label of a day on the chart's axis: the day and the month's short name in `language`.
QString chart_day_label(const std::string& language, const db::Date& day);

}  // namespace tarnvik::admin
