// SQLException: an error the server reported against SQL. Its code is always
// ERROR_SQL; it also carries the server's SQL code. Catch it before
// CoreException.
#pragma once

#include "CoreException.h"

namespace zorvo {

class SQLException : public CoreException {
public:
    SQLException(int sqlcode, const std::wstring& details);
    SQLException(int sqlcode, const std::string& details);
    ~SQLException() override;

    int getSqlCode() const { return sqlcode; }

private:
    int sqlcode;
};

}  // namespace zorvo
