#pragma once

#include "common/clock.h"

#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace tarnvik::admin {

// "YYYY-MM-DD_HH-MM-SS", the time part of the names of written files.
std::string file_time_stamp(const LocalDateTime& moment);

// Writes `bytes` under the first of name_of(0), name_of(1), ... that no file in
// `folder` has yet, never replacing a file, and returns the path written. A
// failure names `kind` ("PDF", "CSV") and the path.
std::filesystem::path save_new_file(const std::filesystem::path& folder,
                                    const std::function<std::string(int copy)>& name_of, const std::string& bytes,
                                    const std::string& kind);

// One kind of document the administrator saves, and the texts its saving shows.
struct DocumentKind {
    std::string kind;                      // "CSV", "PDF": names the file in a failure
    std::filesystem::path default_folder;  // offered first, and made first even when another is chosen
    QString choose_folder_title;
    QString error_title;
    QString saved_title;
    QString saved_text;                    // above the path written
    const char* making_step = "making the document";
    // The failure box's text for a failure during `step`; empty: the failure's own text.
    std::function<QString(const std::exception& failure, const char* step)> failure_text = {};
};

// Saving a document: makes the default folder, lets the administrator pick a
// folder (cancel means the default one), makes the document's bytes, writes them
// under the first of name_of(moment, 0), name_of(moment, 1), ... that no file in
// the folder has, never replacing a file, and says so in a "Saved" box with the
// path or in an error box with the reason.
void save_document(QWidget* parent, const DocumentKind& document,
                   const std::function<std::string(const LocalDateTime& moment, int copy)>& name_of,
                   const std::function<std::string()>& make_bytes);

}  // namespace tarnvik::admin
