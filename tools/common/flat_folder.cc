/*
 * Unlinks each listed name, then removes the folder, ignoring every failure; a subfolder is not
 * removed, so its parent stays too.
 */
#include "flat_folder.h"

#include <unistd.h>

#include "platform/folder_listing.h"

namespace toolfiles {

void RemoveFlatFolder(const std::string& folder) {
  if (platform::Result<platform::FolderListing> listing = platform::FolderListing::Open(folder)) {
    if (const platform::Result<std::vector<std::string>> names = listing->Names())
      for (const std::string& name : *names) (void)unlink((folder + "/" + name).c_str());
  }
  (void)rmdir(folder.c_str());
}

}  // namespace toolfiles
