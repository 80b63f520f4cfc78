/*
 * Test doubles and scoped guards that swap process-wide state for one test and put the earlier
 * state back in their destructors. The dialog recorder logs every box, question and folder chooser
 * and answers from queues; the Scoped wrappers install a recorder or fixed clock through a setter
 * that hands back what was installed before. The working-folder and HOME guards change the
 * process's current folder and environment directly.
 */
#include "tests/support/recorders.h"

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#ifndef TARNVIK_SOURCE_DIR
#error TARNVIK_SOURCE_DIR must name the source tree
#endif

namespace tarnvik::test {

void DialogRecorder::show_message(QWidget*, ui::BoxIcon icon, const QString& title,
                                  const QString& text) {
    // Recorded before on_show runs, so the callback finds this box at the back of shown.
    shown.push_back({icon, title, text, false});
    if (on_show) on_show(shown.back());
}

bool DialogRecorder::ask_yes_no(QWidget*, ui::BoxIcon icon, const QString& title,
                                const QString& question) {
    shown.push_back({icon, title, question, true});
    if (on_show) on_show(shown.back());
    // With no queued answer a question gets no.
    if (yes_no_answers.empty()) return false;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
}

QString DialogRecorder::choose_folder(QWidget*, const QString& title, const QString& start_folder) {
    folder_titles.push_back(title);
    folder_starts.push_back(start_folder);
    // An empty string stands for a cancelled chooser.
    if (folder_answers.empty()) return {};
    QString answer = folder_answers.front();
    folder_answers.pop_front();
    return answer;
}

ScopedDialogRecorder::ScopedDialogRecorder()
    : recorder_(std::make_shared<DialogRecorder>()), previous_(ui::set_dialogs(recorder_)) {}
ScopedDialogRecorder::~ScopedDialogRecorder() { ui::set_dialogs(previous_); }

ScopedDesktopRecorder::ScopedDesktopRecorder()
    : recorder_(std::make_shared<DesktopRecorder>()), previous_(set_desktop(recorder_)) {}
ScopedDesktopRecorder::~ScopedDesktopRecorder() { set_desktop(previous_); }

ScopedClock::ScopedClock(LocalDateTime moment)
    : clock_(std::make_shared<FixedClock>(moment)), previous_(set_clock(clock_)) {}
ScopedClock::~ScopedClock() { set_clock(previous_); }

CapturedStream::CapturedStream(std::ostream& stream)
    : stream_(stream), previous_(stream.rdbuf(buffer_.rdbuf())) {}
CapturedStream::~CapturedStream() { stream_.rdbuf(previous_); }

TemporaryWorkdir::TemporaryWorkdir(bool with_runtime_files, Kind kind) {
    namespace fs = std::filesystem;
    previous_ = fs::current_path().string();
    std::string pattern = (fs::temp_directory_path() / "tarnvik-test-XXXXXX").string();
    // mkdtemp fills in the six X characters in place, which is why the pattern is a mutable string
    // and path_ is read back from it.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
    if (with_runtime_files) {
        const fs::path source(TARNVIK_SOURCE_DIR);
        fs::create_directories(fs::path(path_) / "files/icon");
        fs::copy_file(source / "files/icon/icone.ico", fs::path(path_) / "files/icon/icone.ico");
        fs::copy_file(source / "files/icon/icone.png", fs::path(path_) / "icone.png");
        const fs::path faces("/usr/share/fonts/truetype/liberation2");
        fs::copy_file(faces / "LiberationSans-Regular.ttf", fs::path(path_) / "arial.ttf");
        fs::copy_file(faces / "LiberationSans-Bold.ttf", fs::path(path_) / "arialbd.ttf");
    }
    if (kind == Kind::Site) {
        const fs::path settings = fs::path(path_) / "database.conf";
        std::ofstream(settings) << "# The tests' database comes from the TARNVIK_DB_* environment.\n";
        // Only the owner may read or write the settings file.
        fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::current_path(path_);
    // Each variable's old value, or its absence, is saved before it is overwritten so the
    // destructor can restore or unset it.
    for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", "/.user-config"},
                                       std::pair{"XDG_STATE_HOME", "/.user-state"}}) {
        const char* value = std::getenv(name);
        previous_environment_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::setenv(name, (path_ + folder).c_str(), 1);
    }
}

TemporaryWorkdir::~TemporaryWorkdir() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const auto& [name, value] : previous_environment_) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Errors land in ignored, so the cleanup never throws from the destructor.
    fs::current_path(previous_, ignored);
    // Gives the owner full rights on the top folder again, in case a test took them away, so
    // remove_all can enter it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

ScopedHome::ScopedHome(const std::filesystem::path& home) {
    // An unset HOME stays an empty optional, and the destructor then unsets HOME rather than
    // setting it to an empty string.
    if (const char* old = std::getenv("HOME")) previous_ = old;
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
    if (previous_)
        ::setenv("HOME", previous_->c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace tarnvik::test
