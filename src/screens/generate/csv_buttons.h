// The Titles panel's "Import CSV" and "Export CSV": file dialogs and message boxes around the
// CSV reader and writer; the export replaces its target only once the new file is complete.
#pragma once

#include <filesystem>

#include "titles/title_lines.h"

namespace vestaloom::screens::generate {

// Writes the export file for `entries` at `path` through a temporary file in the same folder;
// a file it replaces keeps its access rights. OSError when it cannot, leaving any earlier file
// at `path` untouched.
void write_export(const std::filesystem::path& path, const title_lines::ParsedLines& entries);

}  // namespace vestaloom::screens::generate
