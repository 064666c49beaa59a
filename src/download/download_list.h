// The download list, the file-open dialog that fills it, and the destination.
#pragma once

#include "app/context.h"

#include <string>
#include <string_view>

namespace ferrowynd::download {

void listFilesClick(app::Context& ctx);  // ListFiles Click
void clearListClick(app::Context& ctx);  // clearList Click
void clearFileClick(app::Context& ctx);  // clearFile Click
bool inDownloadList(const app::Context& ctx, std::string_view name);
// The path of a list line: the text before its first "(", or the whole line.
std::string listLinePath(std::string_view line);

}  // namespace ferrowynd::download
