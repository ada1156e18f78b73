#include "flat_folder.h"

#include <dirent.h>
#include <unistd.h>

namespace toolfiles {

void RemoveFlatFolder(const std::string& folder) {
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") (void)unlink((folder + "/" + name).c_str());
    }
    closedir(listing);
  }
  (void)rmdir(folder.c_str());
}

}  // namespace toolfiles
