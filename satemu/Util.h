#pragma once

// Small pieces the emulator's commands share: document numbers, the access
// key and the text encoding of the answers.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kpdv::satemu {

bool soDigitos(const QString& s);
bool cnpjValido(const QString& cnpj);
bool cpfValido(const QString& cpf);
// IBGE state codes.
bool cufValido(int cUF);

// Modulo-11 check digit of the first 43 digits of an access key.
int digitoVerificador(const QString& chave43);
// cUF, AAMM, CNPJ, model 59, serial (9), nCFe (6), cNF (6) and the check digit.
QString montaChave(int cUF, const QDate& emissao, const QString& cnpj, const QString& nserie, int nCFe,
                   int cNF);

// "Now" of the device: SATEMU_NOW (ISO 8601) when set, else the first line of
// "agora.txt" in the state folder, else the clock.
QDateTime agora(const QString& pastaEstado);

// Incoming texts are UTF-8; bytes that are not valid UTF-8 are read as
// Windows-1252 (a station configured for a code page).
QString decodifica(const char* texto, bool* eraUtf8 = nullptr);

} // namespace kpdv::satemu
