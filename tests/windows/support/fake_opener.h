// Windows twin of the tests' stand-in for the desktop's web opener: the same interface, backed by the
// registered https handler of the test prefix (url_record.h).
#pragma once

#include <chrono>
#include <string>

#include "url_record.h"

namespace dwtest {

class FakeOpener {
  public:
    std::string opened(std::chrono::milliseconds patience = std::chrono::milliseconds(10000)) const {
        return record_.lines(patience);
    }

  private:
    UrlRecord record_;
};

}  // namespace dwtest
