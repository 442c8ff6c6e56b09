/*
 * A scratch shop for sale tests: each test gets its own program folder and data module, plus
 * one-line helpers that write rows and read single values through the same connection. SetUp
 * publishes the module in the global data::dmVDA, so code that reaches the database through the
 * global and code that is handed dm work on the same data. A derived fixture that overrides SetUp
 * has to call this one before it touches dm.
 */
#pragma once

#include "data/DataMod.h"
#include "tests/shell/Fixture.h"

#include <QDateTime>
#include <QVariantMap>
#include <memory>

namespace kpdv::test {

// A program folder made by the admin tool with the local data module open on
// it, the catalogue empty and today's cash day open.
class BaseVenda : public ::testing::Test {
protected:
    // Declared before dm, so it is destroyed after it and the folder outlasts the module that is
    // open on it.
    PastaPrograma pasta;
    RecordingPrompt caixas;
    std::unique_ptr<data::TdmVDA> dm;

    void SetUp() override {
        dm = std::make_unique<data::TdmVDA>(pasta.dir.path());
        data::dmVDA = dm.get();
        dm->tblParametro->open();
        sql(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, 0, 'A')"),
            {QDateTime(QDate::currentDate(), QTime(0, 0))});
    }
    void TearDown() override {
        // The global only borrows the pointer that dm owns, so it is cleared before the module is
        // destroyed and never dangles.
        data::dmVDA = nullptr;
        dm.reset();
    }

    void sql(const QString& comando, const QVariantList& valores = {}) {
        dm->adoconnVendas->exec(comando, valores);
    }
    QVariant valor(const QString& consulta, const QVariantList& valores = {}) {
        return dm->adoconnVendas->scalar(consulta, valores);
    }
    void parametro(const QString& coluna, const QVariant& v) {
        // A column name cannot be bound as a parameter, so it goes into the text, while the value
        // is bound. There is no WHERE: the whole table gets the value. The dataset is then
        // reopened to read it.
        sql(QStringLiteral("UPDATE PARAMETRO SET %1 = ?").arg(coluna), {v});
        dm->tblParametro->close();
        dm->tblParametro->open();
    }

    // One product; `extra` sets further PRODUTOS columns.
    void produto(int codInt, const QString& cod, const QString& des, const QString& preco,
                 const QString& unidade = QStringLiteral("UN"), const QVariantMap& extra = {}) {
        QStringList colunas{QStringLiteral("PROCODINT"), QStringLiteral("PROCOD"), QStringLiteral("PRODES"),
                            QStringLiteral("DESCR_IMP"), QStringLiteral("PROVEN"), QStringLiteral("PROUND"),
                            QStringLiteral("PRODESC")};
        QVariantList valores{codInt, cod, des, des, preco, unidade, QStringLiteral("10")};
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            // The two lists run in parallel. A key already among the defaults replaces its value
            // in place, so PRODESC = 20 overwrites the "10" at index 6; a new key such as PROVRCMS
            // is appended to both lists. Adding it twice would name the column twice in the
            // INSERT.
            const qsizetype i = colunas.indexOf(it.key());
            if (i >= 0) {
                valores[i] = it.value();
            } else {
                colunas << it.key();
                valores << it.value();
            }
        }
        sql(QStringLiteral("INSERT INTO PRODUTOS (%1) VALUES (%2)")
                .arg(colunas.join(QLatin1Char(',')),
                     QStringList(colunas.size(), QStringLiteral("?")).join(QLatin1Char(','))),
            valores);
    }
};

} // namespace kpdv::test
