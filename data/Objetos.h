#pragma once

#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"

#include <initializer_list>
#include <memory>

namespace kpdv::data::detail {

// The data modules' objects: a dataset with its initial command, a procedure
// with its parameters declared in call order.
inline std::unique_ptr<db::Dataset> dataset(db::Connection& c, const QString& sql = {}) {
    return std::make_unique<db::Dataset>(c, sql);
}

inline std::unique_ptr<db::StoredProc> procedimento(db::Connection& c, const QString& nome,
                                                    std::initializer_list<const char*> params) {
    auto p = std::make_unique<db::StoredProc>(c, nome);
    for (const char* n : params)
        p->addParam(QString::fromLatin1(n));
    return p;
}

} // namespace kpdv::data::detail
