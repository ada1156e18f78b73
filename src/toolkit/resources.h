// Files compiled into the program: stored layouts, pictures, the icon.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

namespace toolkit {

struct Resource {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

/// Raised when the program holds no resource of the name looked for.
class EResNotFound : public std::runtime_error {
 public:
  explicit EResNotFound(const std::string& name) : std::runtime_error("Resource " + name + " not found") {}
};

/// The resource of that name in the table (the one the application was
/// initialized with); throws EResNotFound when there is none.
const Resource& FindResource(std::span<const Resource> resources, const std::string& name);

}  // namespace toolkit
