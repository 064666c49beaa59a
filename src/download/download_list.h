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
// The lines a file-dialog answer adds: a single path, or the folder joined to each further name.
std::vector<std::string> dialogLines(std::string_view returned);

}  // namespace ferrowynd::download
