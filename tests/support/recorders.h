#pragma once

#include "common/clock.h"
#include "common/desktop.h"
#include "common/ui/dialogs.h"

#include <QString>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnvik::test {

// Stands in for every message box, question and folder chooser while installed.
class DialogRecorder : public ui::Dialogs {
public:
    struct Shown {
        ui::BoxIcon icon;
        QString title;
        QString text;
        bool question = false;
    };

    void show_message(QWidget*, ui::BoxIcon icon, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget*, ui::BoxIcon icon, const QString& title, const QString& question) override;
    QString choose_folder(QWidget*, const QString& title, const QString& start_folder) override;

    // Answers for the next questions and folder choosers, in order. With none left,
    // a question is answered no and a folder chooser is cancelled.
    void answer_yes_no(bool yes) { yes_no_answers.push_back(yes); }
    void answer_folder(const QString& folder) { folder_answers.push_back(folder); }

    std::vector<Shown> shown;
    std::vector<QString> folder_titles;
    std::vector<QString> folder_starts;
    // Runs while a box is "open", e.g. to check what the windows look like meanwhile.
    std::function<void(const Shown&)> on_show;

private:
    std::deque<bool> yes_no_answers;
    std::deque<QString> folder_answers;
};

// Installs a DialogRecorder for its lifetime.
class ScopedDialogRecorder {
public:
    ScopedDialogRecorder();
    ~ScopedDialogRecorder();
    DialogRecorder& operator*() { return *recorder_; }
    DialogRecorder* operator->() { return recorder_.get(); }

private:
    std::shared_ptr<DialogRecorder> recorder_;
    std::shared_ptr<ui::Dialogs> previous_;
};

class DesktopRecorder : public Desktop {
public:
    void open_url(const std::string& address) override { urls.push_back(address); }
    void open_file(const std::string& path) override { files.push_back(path); }
    bool is_windows() const override { return windows; }

    std::vector<std::string> urls;
    std::vector<std::string> files;
    bool windows = false;
};

class ScopedDesktopRecorder {
public:
    ScopedDesktopRecorder();
    ~ScopedDesktopRecorder();
    DesktopRecorder& operator*() { return *recorder_; }
    DesktopRecorder* operator->() { return recorder_.get(); }

private:
    std::shared_ptr<DesktopRecorder> recorder_;
    std::shared_ptr<Desktop> previous_;
};

class FixedClock : public Clock {
public:
    explicit FixedClock(LocalDateTime moment) : moment(moment) {}
    LocalDateTime now() const override { return moment; }
    LocalDateTime moment;
};

// Pins "now" for its lifetime.
class ScopedClock {
public:
    explicit ScopedClock(LocalDateTime moment);
    ~ScopedClock();
    void set(LocalDateTime moment) { clock_->moment = moment; }

private:
    std::shared_ptr<FixedClock> clock_;
    std::shared_ptr<const Clock> previous_;
};

// Points HOME at a folder of the test's own (made if missing) for its lifetime.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> previous_;
};

// Collects what is written to std::cout or std::cerr for its lifetime.
class CapturedStream {
public:
    explicit CapturedStream(std::ostream& stream);
    ~CapturedStream();
    std::string text() const { return buffer_.str(); }

private:
    std::ostream& stream_;
    std::streambuf* previous_;
    std::ostringstream buffer_;
};

// A fresh working folder for one test, the previous one coming back afterwards,
// with the user's settings and data folders ($XDG_CONFIG_HOME, $XDG_STATE_HOME)
// inside it, so nothing of the machine's own user leaks in. Like the runtime folder
// of scripts/run, it is a site folder (it holds a database.conf, with no setting in
// it: the tests' database comes from the environment) and holds the icon and the
// two label faces; a Plain one is a folder like any other, as the home folder a
// desktop starts programs in.
class TemporaryWorkdir {
public:
    enum class Kind { Site, Plain };
    explicit TemporaryWorkdir(bool with_runtime_files = true, Kind kind = Kind::Site);
    ~TemporaryWorkdir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
    std::vector<std::pair<const char*, std::optional<std::string>>> previous_environment_;
};

}  // namespace tarnvik::test
