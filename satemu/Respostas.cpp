#include "satemu/Respostas.h"

#include <QHash>

namespace kpdv::satemu {

namespace {

// A field may hold neither the separator nor a line break.
QString campo(QString texto) {
    texto.replace(u'|', u'/');
    texto.replace(u'\r', u' ');
    texto.replace(u'\n', u' ');
    return texto;
}

QString codigo5(int codigo) {
    return QStringLiteral("%1").arg(codigo, 5, 10, QLatin1Char('0'));
}

} // namespace

int grupoDaFuncao(const QString& funcao) {
    static const QHash<QString, int> grupos{
        {QStringLiteral("AtivarSAT"), 4},
        {QStringLiteral("ComunicarCertificadoICPBRASIL"), 5},
        {QStringLiteral("EnviarDadosVenda"), 6},
        {QStringLiteral("CancelarUltimaVenda"), 7},
        {QStringLiteral("ConsultarSAT"), 8},
        {QStringLiteral("TesteFimAFim"), 9},
        {QStringLiteral("ConsultarStatusOperacional"), 10},
        {QStringLiteral("ConsultarNumeroSessao"), 11},
        {QStringLiteral("ConfigurarInterfaceDeRede"), 12},
        {QStringLiteral("AssociarAssinatura"), 13},
        {QStringLiteral("AtualizarSoftwareSAT"), 14},
        {QStringLiteral("ExtrairLogs"), 15},
        {QStringLiteral("BloquearSAT"), 16},
        {QStringLiteral("DesbloquearSAT"), 17},
        {QStringLiteral("TrocarCodigoDeAtivacao"), 18},
    };
    return grupos.value(funcao, 0);
}

bool usaAlerta(int grupo) {
    return grupo == 6 || grupo == 7;
}

QString mensagemPadrao(int codigo) {
    static const QHash<int, QString> mensagens{
        {4000, QStringLiteral("Ativado corretamente")},
        {4002, QStringLiteral("SEFAZ não reconhece este SAT (CNPJ inválido)")},
        {4003, QStringLiteral("SAT já ativado")},
        {4004, QStringLiteral("SAT com uso cessado")},
        {4006, QStringLiteral("CSR ICP-BRASIL criado com sucesso")},
        {5000, QStringLiteral("Certificado transmitido com sucesso")},
        {5002, QStringLiteral("Certificado inválido")},
        {6000, QStringLiteral("Emitido com sucesso + conteúdo notas.")},
        {6002, QStringLiteral("SAT ainda não ativado")},
        {6003, QStringLiteral("SAT não vinculado ao AC")},
        {6004, QStringLiteral("Vinculação do AC não confere")},
        {6005, QStringLiteral("Tamanho do CF-e-SAT superior a 1.500KB")},
        {6006, QStringLiteral("SAT bloqueado pelo contribuinte")},
        {6007, QStringLiteral("SAT bloqueado pela SEFAZ")},
        {6008, QStringLiteral("SAT bloqueado por falta de comunicação")},
        {6010, QStringLiteral("Erro de validação do conteúdo")},
        {7000, QStringLiteral("Cupom cancelado com sucesso + conteúdo CF-e-SAT cancelado.")},
        {7002, QStringLiteral("Cupom inválido")},
        {7003, QStringLiteral("SAT bloqueado pelo contribuinte")},
        {7004, QStringLiteral("SAT bloqueado pela SEFAZ")},
        {7005, QStringLiteral("SAT bloqueado por falta de comunicação")},
        {7007, QStringLiteral("Erro de validação do conteúdo")},
        {8000, QStringLiteral("SAT em operação")},
        {9000, QStringLiteral("Emitido com sucesso")},
        {9002, QStringLiteral("SAT ainda não ativado")},
        {10000, QStringLiteral("Resposta com Sucesso.")},
        {10002, QStringLiteral("SAT ainda não ativado")},
        {11002, QStringLiteral("SAT ainda não ativado")},
        {11003, QStringLiteral("Sessão não existe")},
        {12000, QStringLiteral("Rede Configurada com Sucesso")},
        {12003, QStringLiteral("Dados de configuração de rede inválidos")},
        {13000, QStringLiteral("Assinatura do AC Registrada")},
        {13003, QStringLiteral("Assinatura fora do padrão informado")},
        {13004, QStringLiteral("CNPJ da Software House + CNPJ do emitente assinado difere do informado")},
        {14000, QStringLiteral("Software Atualizado com Sucesso")},
        {15000, QStringLiteral("Transferência completa")},
        {16000, QStringLiteral("Equipamento SAT bloqueado com sucesso")},
        {16002, QStringLiteral("Equipamento SAT já está bloqueado")},
        {16003, QStringLiteral("SAT com uso cessado")},
        {17000, QStringLiteral("Equipamento SAT desbloqueado com sucesso")},
        {17002, QStringLiteral("SAT bloqueado pelo SEFAZ")},
        {17003, QStringLiteral("SAT com uso cessado")},
        {17004, QStringLiteral("SAT já desbloqueado")},
        {18000, QStringLiteral("Código de ativação alterado com sucesso")},
        {18002, QStringLiteral("Código de ativação de emergência incorreto")},
    };
    if (const auto it = mensagens.constFind(codigo); it != mensagens.constEnd()) return *it;
    switch (codigo % 1000) {
    case 1:
        return QStringLiteral("Código de ativação inválido");
    case 98:
        return QStringLiteral("SAT em processamento. Tente novamente.");
    case 99:
        return QStringLiteral("Erro desconhecido");
    default:
        return QStringLiteral("Erro");
    }
}

QString resposta(int sessao, int codigo, const QString& mensagem, const QStringList& extras) {
    QStringList campos{QString::number(sessao), codigo5(codigo), campo(mensagem), QString(), QString()};
    for (const QString& e : extras)
        campos.append(campo(e));
    return campos.join(u'|');
}

QString respostaComAlerta(int sessao, int codigo, const QString& alerta, const QString& mensagem,
                          const QStringList& extras) {
    QStringList campos{QString::number(sessao), codigo5(codigo), campo(alerta),
                       campo(mensagem),         QString(),       QString()};
    for (const QString& e : extras)
        campos.append(campo(e));
    return campos.join(u'|');
}

QString respostaPadrao(int sessao, int codigo, const QString& detalhe) {
    QString mensagem = mensagemPadrao(codigo);
    if (!detalhe.isEmpty()) mensagem += QStringLiteral(": ") + detalhe;
    if (usaAlerta(codigo / 1000)) return respostaComAlerta(sessao, codigo, QStringLiteral("0000"), mensagem);
    return resposta(sessao, codigo, mensagem);
}

} // namespace kpdv::satemu
