#pragma once

// Helpers over the C libraries the NFC-e code uses (OpenSSL, libxml2):
// owners that free each object with its own function, and the few reads
// every part needs.

#include <QByteArray>

#include <libxml/tree.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace kpdv::nfce {

template <typename T, void (*F)(T*)> struct Libera {
    void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Libera<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Libera<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Libera<BIO, BIO_free_all>>;
using DocPtr = std::unique_ptr<xmlDoc, Libera<xmlDoc, xmlFreeDoc>>;

// What was written to a memory BIO.
inline QByteArray TextoDoBio(BIO* bio) {
    char* dados = nullptr;
    const long n = BIO_get_mem_data(bio, &dados);
    return QByteArray(dados, static_cast<qsizetype>(n));
}

// The first element named `nome` (any namespace) among `no`, its following
// siblings and their descendants, depth first.
inline xmlNodePtr ProcuraElemento(xmlNodePtr no, const char* nome) {
    for (xmlNodePtr n = no; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrEqual(n->name, BAD_CAST nome)) return n;
        if (xmlNodePtr f = ProcuraElemento(n->children, nome)) return f;
    }
    return nullptr;
}

} // namespace kpdv::nfce
