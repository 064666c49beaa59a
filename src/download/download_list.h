// The download list, the file-open dialog that fills it, and the destination.
#pragma once

#include "core/context.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::download {

void listFilesClick(core::Context& ctx);  // ListFiles Click
void clearListClick(core::Context& ctx);  // clearList Click
void clearFileClick(core::Context& ctx);  // clearFile Click
bool inDownloadList(const core::Context& ctx, std::string_view name);
// The path of a list line: the text before its first "(", or the whole line.
std::string listLinePath(std::string_view line);
// Where the file dialog opens first: the drivers folder beside the program, else the installed one
// (../share/ferrowynd/drivers from the program's folder); empty when there is neither.
std::string driversFolder(const std::string& programDir);
// The lines a file-dialog answer adds: a single path, or the folder joined to each further name.
std::vector<std::string> dialogLines(std::string_view returned);

}  // namespace ferrowynd::download
