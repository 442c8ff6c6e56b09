#include "platform/sat/device/RespostaSAT.h"

namespace kpdv::sat {

namespace {

bool soDigitos(const QString& s, int minimo, int maximo) {
    if (s.size() < minimo || s.size() > maximo) return false;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// Accepted field counts per function: a refusal and, where it differs, a success.
struct Leiaute {
    int recusa;
    int sucesso;
};

Leiaute leiaute(FuncaoSAT f) {
    switch (f) {
    case FuncaoSAT::EnviarDadosVenda:
    case FuncaoSAT::CancelarUltimaVenda:
        return {6, 12};
    case FuncaoSAT::TesteFimAFim:
        return {5, 9};
    case FuncaoSAT::ConsultarStatusOperacional:
        return {5, 28};
    case FuncaoSAT::ExtrairLogs:
    case FuncaoSAT::AtivarSAT:
        return {5, 6};
    default:
        return {5, 5};
    }
}

} // namespace

std::optional<QByteArray> decodificaBase64Estrito(const QString& texto) {
    QByteArray limpo = texto.toLatin1();
    limpo.replace('\r', QByteArray()).replace('\n', QByteArray());
    for (char c : limpo) {
        const bool valido = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '+' || c == '/' || c == '=';
        if (!valido) return std::nullopt;
    }
    // Non-Latin-1 characters became '?', rejected above.
    if (limpo.size() % 4 != 0) return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(limpo, QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    return r.decoded;
}

bool RespostaSAT::sucesso() const {
    if (!ok()) return false;
    if (m_funcao == FuncaoSAT::AtivarSAT) return m_codigo == 4000 || m_codigo == 4006;
    return m_funcao != FuncaoSAT::ConsultarNumeroSessao && m_codigo == codigoSucesso(m_funcao);
}

bool RespostaSAT::emProcessamento() const {
    return ok() && m_codigo % 1000 == 98;
}

RespostaSAT RespostaSAT::falhou(FuncaoSAT funcao, FalhaSAT falha, const QString& erro, int sessao) {
    RespostaSAT r;
    r.m_funcao = funcao;
    r.m_falha = falha == FalhaSAT::Nenhuma ? FalhaSAT::RespostaInvalida : falha;
    r.m_erro = erro;
    r.m_sessao = sessao;
    return r;
}

bool RespostaSAT::falhaParse(const QString& erro) {
    m_falha = FalhaSAT::RespostaInvalida;
    m_erro = erro;
    return false;
}

RespostaSAT RespostaSAT::parse(FuncaoSAT funcao, const QString& texto) {
    RespostaSAT r;
    r.m_funcao = funcao;
    r.m_texto = texto;

    // Devices end the text with a NUL or a line break now and then.
    QString t = texto;
    while (!t.isEmpty() &&
           (t.back() == QChar(0) || t.back() == QLatin1Char('\r') || t.back() == QLatin1Char('\n')))
        t.chop(1);
    const QString nome = nomeFuncao(funcao);
    if (t.isEmpty()) {
        r.falhaParse(QStringLiteral("%1: resposta vazia").arg(nome));
        return r;
    }
    r.m_campos = t.split(QLatin1Char('|'));
    const QStringList& c = r.m_campos;
    const qsizetype n = c.size();

    if (n < 2 || !soDigitos(c[0], 1, 9)) {
        r.falhaParse(QStringLiteral("%1: número de sessão inválido na resposta").arg(nome));
        return r;
    }
    if (!soDigitos(c[1], 1, 5)) {
        r.falhaParse(QStringLiteral("%1: código de retorno não numérico \"%2\"").arg(nome, c[1].left(20)));
        return r;
    }
    r.m_sessao = c[0].toInt();
    r.m_codigo = c[1].toInt();

    const Leiaute l = leiaute(funcao);
    const bool codigoDeSucesso = funcao == FuncaoSAT::AtivarSAT ? r.m_codigo == 4000 || r.m_codigo == 4006
                                                                : r.m_codigo == codigoSucesso(funcao);
    if (n != l.recusa && n != l.sucesso) {
        const QString esperado = l.recusa == l.sucesso
                                     ? QString::number(l.recusa)
                                     : QStringLiteral("%1 ou %2").arg(l.recusa).arg(l.sucesso);
        r.falhaParse(
            QStringLiteral("%1: resposta com %2 campos, esperados %3").arg(nome).arg(n).arg(esperado));
        return r;
    }
    // A success must carry its payload (AtivarSAT's CSR is optional).
    if (codigoDeSucesso && n != l.sucesso && funcao != FuncaoSAT::AtivarSAT) {
        r.falhaParse(QStringLiteral("%1: resposta de sucesso com %2 campos, esperados %3")
                         .arg(nome)
                         .arg(n)
                         .arg(l.sucesso));
        return r;
    }

    int i = 2;
    if (funcao == FuncaoSAT::EnviarDadosVenda || funcao == FuncaoSAT::CancelarUltimaVenda)
        r.m_alerta = c[i++];
    r.m_mensagem = c[i++];
    r.m_codSefaz = c[i++];
    r.m_msgSefaz = c[i++];

    auto base64 = [&](int campo, bool exigido) -> bool {
        if (c[campo].isEmpty()) {
            if (exigido) return r.falhaParse(QStringLiteral("%1: conteúdo Base64 ausente").arg(nome));
            return true;
        }
        auto d = decodificaBase64Estrito(c[campo]);
        if (!d)
            return r.falhaParse(
                QStringLiteral("%1: conteúdo Base64 inválido no campo %2").arg(nome).arg(campo));
        r.m_arquivo = *d;
        return true;
    };

    if (n == l.sucesso && l.sucesso != l.recusa) {
        switch (funcao) {
        case FuncaoSAT::EnviarDadosVenda:
        case FuncaoSAT::CancelarUltimaVenda:
            if (!base64(6, codigoDeSucesso)) return r;
            r.m_timeStamp = c[7];
            r.m_chave = c[8];
            r.m_valorTotal = c[9];
            r.m_cpfCnpj = c[10];
            r.m_assinaturaQr = c[11];
            break;
        case FuncaoSAT::TesteFimAFim:
            if (!base64(5, codigoDeSucesso)) return r;
            r.m_timeStamp = c[6];
            r.m_numDocFiscal = c[7];
            r.m_chave = c[8];
            break;
        case FuncaoSAT::ExtrairLogs:
            if (!base64(5, false)) return r;
            break;
        case FuncaoSAT::AtivarSAT:
            r.m_csr = c[5];
            break;
        case FuncaoSAT::ConsultarStatusOperacional: {
            StatusOperacional s;
            QString* destino[] = {&s.NSERIE,        &s.TIPO_LAN,        &s.LAN_IP,         &s.LAN_MAC,
                                  &s.LAN_MASK,      &s.LAN_GW,          &s.LAN_DNS_1,      &s.LAN_DNS_2,
                                  &s.STATUS_LAN,    &s.NIVEL_BATERIA,   &s.MT_TOTAL,       &s.MT_USADA,
                                  &s.DH_ATUAL,      &s.VER_SB,          &s.VER_LAYOUT,     &s.ULTIMO_CFE_SAT,
                                  &s.LISTA_INICIAL, &s.LISTA_FINAL,     &s.DH_CFE,         &s.DH_ULTIMA,
                                  &s.CERT_EMISSAO,  &s.CERT_VENCIMENTO, &s.ESTADO_OPERACAO};
            static_assert(sizeof(destino) / sizeof(destino[0]) == 23);
            for (int k = 0; k < 23; ++k)
                *destino[k] = c[5 + k];
            r.m_status = s;
            break;
        }
        default:
            break;
        }
    }

    r.m_falha = FalhaSAT::Nenhuma;
    r.m_erro.clear();
    return r;
}

} // namespace kpdv::sat
