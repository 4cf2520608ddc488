// The cursor's facade over the pre-parser.

#include "dbapi/preparser/parser.h"

#include "CoreException.h"

namespace zorvo {

// Keeps one SQL text with its pre-parser and hands out what the pass over it yields. preparse()
// must run first: it stores the result and fills the parameter list. The statement type and
// prepared text come from that result, the parameter getters from the list, split by the exec
// flag.
Parser::Parser(const std::wstring& sql, bool delIds, int addRID)
    : m_sql(sql), m_preparser(delIds, addRID) {
    // m_sql outlives the pre-parser (declared before it) and never changes.
    m_preparser.SetInputKept(true);
}

Parser::~Parser() = default;

void Parser::preparse() { m_sqlResult = m_preparser.PreParse(m_sql, &m_Parameters); }

const PreParseResult& Parser::result() const {
    // Without this check, a getter called before preparse() would dereference an empty result.
    if (!m_sqlResult) throw CoreException(ERROR_USAGE, "the statement has not been pre-parsed");
    return *m_sqlResult;
}

StatementType Parser::getStatementType() const { return result().p_eStmtType; }

std::wstring Parser::getOptionName() const { throw CoreException(ERROR_UNIMPL, "getOptionName Not Supported"); }

std::wstring Parser::getOptionValue() const { throw CoreException(ERROR_UNIMPL, "getOptionValue Not Supported"); }

size_t Parser::getParametersCount() const {
    const size_t exec = static_cast<size_t>(m_preparser.ExecParamCountGet());
    // The sizes are unsigned, so 1 entry with 2 exec parameters gives 0 here, not a huge wrapped
    // count; 5 with 2 gives 3.
    return m_Parameters.size() >= exec ? m_Parameters.size() - exec : 0;
}

std::wstring Parser::getPreparsedSQL() const { return result().sResult; }

std::vector<Parser::ParserParameter> Parser::getParameters() const {
    std::vector<ParserParameter> out;
    out.reserve(m_Parameters.size());
    for (const Parameter* p : m_Parameters.params) {
        if (!p->isExecParam()) out.push_back({p->GetParamType(), p->GetValue()});
    }
    return out;
}

ListWriter* Parser::getParamInfo() const { return m_preparser.ParamInfoGet(); }

std::unique_ptr<ParameterCollection> Parser::getExecParams() const {
    if (m_Parameters.isEmpty()) return nullptr;
    auto exec = std::make_unique<ParameterCollection>();
    for (const Parameter* p : m_Parameters.params) {
        if (!p->isExecParam()) continue;
        // A new Parameter is built from each entry, so m_Parameters keeps its own; AddParameter
        // passes ownership to the new collection.
        PreParser::AddParameter(exec.get(), std::make_unique<Parameter>(p));
    }
    if (exec->isEmpty()) return nullptr;
    exec->updateNames();
    return exec;
}

}  // namespace zorvo
