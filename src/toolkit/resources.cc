/*
 * Searches the table in order and returns the first entry whose name matches exactly, otherwise
 * throws EResNotFound.
 */
#include "toolkit/resources.h"

namespace toolkit {

const Resource& FindResource(std::span<const Resource> resources, const std::string& name) {
  for (const Resource& r : resources)
    if (name == r.name) return r;
  throw EResNotFound(name);
}

}  // namespace toolkit
