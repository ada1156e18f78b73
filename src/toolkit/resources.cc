#include "toolkit/resources.h"

#include "toolkit/application.h"

namespace toolkit {

const Resource& FindResource(const std::string& name) {
  for (const Resource& r : Application.Resources())
    if (name == r.name) return r;
  throw EResNotFound(name);
}

}  // namespace toolkit
