// Folders the tools make for their own files (a staging or scratch folder),
// holding plain files only.
#pragma once

#include <string>

namespace toolfiles {

/// Removes the folder and the files directly in it; nothing below them, and
/// nothing when it is not there.
void RemoveFlatFolder(const std::string& folder);

}  // namespace toolfiles
