// The procedure-call forms: EXEC name arguments, {call name(arguments)},
// CALL name(arguments) and their return-value forms.

#include <string>

#include "dbapi/ParameterCollection.h"
#include "dbapi/preparser/preparser.h"

namespace zorvo {

bool PreParser::Exec(std::wstring&, ParameterCollection*) { return false; }

bool PreParser::Call(std::wstring&, ParameterCollection*) { return false; }

bool PreParser::matchUpParam(ParameterCollection*, const std::wstring&, int) { return false; }

}  // namespace zorvo
