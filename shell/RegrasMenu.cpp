#include "shell/RegrasMenu.h"

namespace kpdv::shell {

namespace {

EntradaMenu e(const char* objeto, const QString& legenda, Exibicao ex, const char* rotina = "",
              Abertura ab = Abertura::Nenhuma) {
    return {QString::fromLatin1(objeto), legenda, ex, QString::fromLatin1(rotina), ab};
}

} // namespace

const QVector<EntradaMenu>& MapaMenu() {
    using Ex = Exibicao;
    using Ab = Abertura;
    static const QVector<EntradaMenu> mapa = {
        e("mnuPrincipal", QStringLiteral("&Principal"), Ex::Sempre),
        e("actProdutos", QStringLiteral("&Produtos"), Ex::Oculto, "CadPro"),
        e("actVendas", QStringLiteral("&Vendas"), Ex::Sempre, "Vendas", Ab::Propria),
        e("actConsultaMovFin", QStringLiteral("Consulta Movimento Financeiro"), Ex::Oculto, "EmiMovTot",
          Ab::Modal),
        e("actAberturaCaixa", QStringLiteral("Abertura do Caixa"), Ex::Sempre, "AbeCxa", Ab::Modal),
        e("actFechamentoCaixa", QStringLiteral("Fechamento do Caixa"), Ex::Sempre, "FchCxa", Ab::Modal),
        e("actSangria", QStringLiteral("Sangria"), Ex::Sempre, "LanSan", Ab::Modal),
        e("actRetiradaCaixa", QStringLiteral("Retirada de Caixa"), Ex::Sempre, "LanRetCxa", Ab::Modal),
        e("actAbastecimento", QStringLiteral("Abastecimento"), Ex::Sempre, "LanAba", Ab::Modal),
        e("actFinalizar", QStringLiteral("&Finalizar"), Ex::Sempre, "", Ab::Propria),

        e("mnuUtilitarios", QStringLiteral("&Utilitários"), Ex::Gerentes),
        e("actCapturaProdutos", QStringLiteral("&Captura de Produtos"), Ex::Oculto, "CapPro"),
        e("actRemessaMovDiario", QStringLiteral("&Remessa Movimento Diário"), Ex::Oculto, "RemMovDia",
          Ab::Modal),
        e("actParametrosSistema", QStringLiteral("Parâmetros do Sistema"), Ex::Gerentes, "UF_frmParametro",
          Ab::Modal),
        e("mnuParametros", QStringLiteral("Parâmetros"), Ex::Oculto),
        e("actCadastrarAliquotas", QStringLiteral("Cadastrar Alíquotas (Daruma ou Bematech)"), Ex::Oculto),
        e("actSensorPoucoPapel", QStringLiteral("Ativar/Desativar Sensor Pouco Papel (Bematech)"),
          Ex::Oculto),
        e("actProgramarFormaPagto", QStringLiteral("Programar Forma de Pagamento Daruma"), Ex::Oculto),
        e("actTefFuncoesAdm", QStringLiteral("Tef - Funções Administrativas"), Ex::Oculto),
        e("actTefConsultaCheque", QStringLiteral("Tef - Consulta Cheque"), Ex::Oculto),
        e("actGerarCat52", QStringLiteral("Gerar CAT-52 (Nota Fiscal Paulista)"), Ex::Oculto),
        e("actAtualizacao", QStringLiteral("Atualização"), Ex::Gerentes, "UF_frmFRAtualizacao",
          Ab::SemBloquear),
        e("actAuditoriaAcesso", QStringLiteral("Auditoria de Acesso"), Ex::Gerentes, "UF_frmAuditoria",
          Ab::SemBloquear),
        e("actContadores", QStringLiteral("Contadores"), Ex::Oculto),
        e("actSintegra", QStringLiteral("Sintegra"), Ex::Oculto),
        e("actRelatorioLeituraX", QStringLiteral("Relatório Leitura  X"), Ex::Oculto),
        e("actReducaoZ", QStringLiteral("Redução Z"), Ex::Oculto),

        e("mnuSAT", QStringLiteral("S@T"), Ex::Gerentes, "", Ab::Propria),
        e("mnuSATAtivacao", QStringLiteral("S@T Ativação"), Ex::Gerentes, "", Ab::Propria),
        e("mnuSATVenda", QStringLiteral("S@T Venda"), Ex::Gerentes, "", Ab::Propria),
        e("mnuSATCancelamento", QStringLiteral("S@T Cancelamento"), Ex::Gerentes, "", Ab::Propria),
        e("mnuSATConsultas", QStringLiteral("S@T Consultas"), Ex::Gerentes, "", Ab::Propria),
        e("mnuSATConfiguracao", QStringLiteral("S@T Configuração"), Ex::Gerentes, "", Ab::Propria),
        e("mnuSATTestes", QStringLiteral("S@T Testes"), Ex::Gerentes, "", Ab::Propria),

        e("mnuAjuda", QStringLiteral("A&juda"), Ex::Oculto),
        e("actLayoutCapturaProdutos", QStringLiteral("&Layout Captura Produtos"), Ex::Oculto, "LayProd",
          Ab::Modal),
        e("actLayoutRemessa", QStringLiteral("L&ayout Remessa Mov.Diário"), Ex::Oculto, "LayMov", Ab::Modal),
        e("actCancelarVenda", QStringLiteral("Cancelar Venda"), Ex::Oculto),

        e("actGerarArqVendas", QStringLiteral("Gerar Arq. Vendas"), Ex::Sempre, "UF_GerArqRem",
          Ab::SemBloquear),

        e("actBtnVendas", QStringLiteral("Vendas"), Ex::Sempre, "Vendas", Ab::Propria),
        e("actBtnStatusSAT", QStringLiteral("&Status S@T"), Ex::Sempre, "", Ab::Propria),
        e("actBtnLogoff", QStringLiteral("Efetuar Logoff"), Ex::Sempre, "PedSenha", Ab::Propria),
        e("actBtnFinalizar", QStringLiteral("&Finalizar"), Ex::Sempre, "", Ab::Propria),
    };
    return mapa;
}

const EntradaMenu* EntradaPorObjeto(const QString& objeto) {
    for (const auto& entrada : MapaMenu())
        if (entrada.objeto == objeto) return &entrada;
    return nullptr;
}

bool EntradaVisivel(const EntradaMenu& entrada, bool gerente, bool disponivel) {
    switch (entrada.exibicao) {
    case Exibicao::Oculto:
        return false;
    case Exibicao::Gerentes:
        return gerente && disponivel;
    case Exibicao::Sempre:
        return disponivel;
    }
    return false;
}

int PeriodoTimerMs(const QVariant& segundos) {
    bool ok = false;
    const qlonglong s = segundos.toString().trimmed().toLongLong(&ok);
    if (!ok || s <= 0 || s > 24 * 3600) return kPeriodoTimerPadraoMs;
    return int(s * 1000);
}

QString LegendaComVersao(const QString& legenda, const QString& versao) {
    const QString sufixo = QStringLiteral(" Versão: ") + versao + QStringLiteral(" ::");
    return legenda.endsWith(sufixo) ? legenda : legenda + sufixo;
}

} // namespace kpdv::shell
