// The check of a failed exported call: it returned null and left its code
// and message in the calling thread's last-error record.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zorvocore/zorvocore.h"

namespace exported_test {

using Owned = std::unique_ptr<zorvo::Variable>;

inline std::string narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// The call returned null (the result is deleted) and failed with `code` and
// a message that ends with `details`.
inline void expectFailure(zorvo::Variable* result, zorvo::ErrorCode code, const std::wstring& details) {
    Owned owner(result);
    EXPECT_EQ(result, nullptr);
    const zorvo::ErrorDescriptor* error = zorvocore_getLastError();
    EXPECT_EQ(error->errorCode, code);
    const std::wstring& message = error->errorMessage;
    EXPECT_TRUE(message.size() >= details.size() &&
                message.compare(message.size() - details.size(), details.size(), details) == 0)
        << narrow(message);
}

}  // namespace exported_test
