#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kpdv::sat {

// How texts cross the library boundary: UTF-8 when SAT_UTF8 is "S",
// otherwise the code page CONF_PAGINADECODIGO (0 is the station's ANSI code
// page, Windows-1252 on a Brazilian station).
class PaginaCodigo {
public:
    enum class Tipo { Utf8, Cp1252, Latin1 };

    PaginaCodigo() = default;
    explicit PaginaCodigo(Tipo tipo) : m_tipo(tipo) {}

    // nullopt for a code page we cannot speak.
    static std::optional<PaginaCodigo> deConfiguracao(bool utf8, int paginaDeCodigo);

    Tipo tipo() const { return m_tipo; }
    QByteArray codifica(const QString& texto) const;
    // Answers: valid UTF-8 is read as UTF-8 whatever the setting, anything
    // else in the configured single-byte page (Windows-1252 for UTF-8).
    QString decodifica(const QByteArray& bytes) const;

private:
    Tipo m_tipo = Tipo::Cp1252;
};

} // namespace kpdv::sat
