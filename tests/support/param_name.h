// Names of parameterised test cases from the `name` field of their table row:
// GoogleTest takes only letters, digits and underscores, so every other byte
// becomes "_" and a row may be named in plain words.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

struct CaseName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    std::string name = info.param.name;
    for (char& c : name)
      if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) c = '_';
    return name;
  }
};

}  // namespace testsupport
