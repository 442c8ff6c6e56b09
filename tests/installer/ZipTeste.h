/*
 * Writes small zip files entry by entry through libzip, so that a test can choose names, contents,
 * encryption and link entries freely. A failed step ends the helper through a gtest assertion,
 * which marks the calling test as failed.
 */
#pragma once

// Hand-made archives for the extractor's tests: any entry name, either
// encryption method, symbolic-link entries.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace kpdv::test {

struct EntradaZip {
    QByteArray nome;
    QByteArray conteudo;
    // When true, conteudo holds the link's target path, as Unix zip tools store it.
    bool link = false;
};

inline void criaZipTeste(const QString& destino, const QList<EntradaZip>& entradas, const char* senha,
                         zip_uint16_t metodo = ZIP_EM_AES_256) {
    int erro = 0;
    zip_t* z = zip_open(QFile::encodeName(destino).constData(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(z, nullptr);
    for (const EntradaZip& e : entradas) {
        // The final 0 leaves the bytes owned by the entry, and libzip reads them only in
        // zip_close, so entradas must outlive that call.
        zip_source_t* s = zip_source_buffer(z, e.conteudo.constData(), zip_uint64_t(e.conteudo.size()), 0);
        const zip_int64_t i = zip_file_add(z, e.nome.constData(), s, ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0) << zip_strerror(z);
        if (senha) {
            ASSERT_EQ(zip_file_set_encryption(z, zip_uint64_t(i), metodo, senha), 0) << zip_strerror(z);
        }
        if (e.link)
            zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

} // namespace kpdv::test
