// Parser: the cursor's handle on the pre-parser for one statement text. It
// runs the pre-parse once and hands out the statement's type, pre-parsed
// text, parameters and parameter-information bytes.
//
// Ownership: the Parser owns its PreParser, its last result and its
// parameter collection; the values that getParameters() points at and the
// writer getParamInfo() returns stay valid only as long as the Parser (and,
// for the writer, until the next preparse()). Used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "dbapi/ParameterCollection.h"
#include "dbapi/preparser/preparser.h"

namespace zorvo {

class Parser {
public:
    struct ParserParameter {
        wchar_t type;     // '?', 'c' or 'd'
        Variable* value;  // owned by the parameter
    };

    Parser(const std::wstring& sql, bool delIds, int addRID);
    virtual ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Pre-parses the text, replacing an earlier result. A failure
    // (CoreException) keeps the earlier result; the parameters added before
    // it stay in the collection.
    virtual void preparse();
    // The type and the text of the last preparse(); ERROR_USAGE before one.
    virtual StatementType getStatementType() const;
    virtual std::wstring getOptionName() const;   // ERROR_UNIMPL
    virtual std::wstring getOptionValue() const;  // ERROR_UNIMPL
    // Parameters the caller supplies values for (EXEC arguments excluded).
    virtual size_t getParametersCount() const;
    virtual std::wstring getPreparsedSQL() const;
    virtual std::vector<ParserParameter> getParameters() const;
    // The parameter-information list; its bytes are the first getOffset()
    // of getBuffer(). Null before the first preparse().
    virtual ListWriter* getParamInfo() const;
    // Copies of the EXEC arguments, with their names mapped; null when
    // there are none. The caller owns the collection.
    virtual std::unique_ptr<ParameterCollection> getExecParams() const;

    // The collection the pre-parser filled; owned by the Parser.
    ParameterCollection* getParameterCollection() { return &m_Parameters; }
    const ParameterCollection* getParameterCollection() const { return &m_Parameters; }

private:
    const PreParseResult& result() const;

    // Members by value: a Parser is made per statement text, so it keeps
    // its heap blocks few.
    std::wstring m_sql;
    ParameterCollection m_Parameters;
    PreParser m_preparser;
    std::unique_ptr<PreParseResult> m_sqlResult;
};

}  // namespace zorvo
