#pragma once

#include <memory>

namespace kpdv::db {
class ProcedureRegistry;
}

namespace kpdv::data {

// The stored procedures of the local (SQLite) database, as C++ bodies called
// by name through db::StoredProc. Parameters are passed by name with their
// "@P" prefix; every value is bound, never written into SQL text.
//
//   SP_ERP_INCPDV_TIPOPAGTO      @PVENNUM, @PSEQ, @PCOD_MODPAGTO, @PVALOR,
//                                @POPERADORA_CARTAO, @PTIPO_OPERACAO, @PCOD_CREDENC
//       one PAGTO_VENDA row, and VALOR added to the sale's column of its type
//       (1 VENDIN, 2 VENCHE, 3 VENTIC, 4 VENCNV, 5 VENCAR), in one transaction.
//       An unknown type or sale is refused; nothing is written then.
//   PRC_CONS_CFE_ITENS_SAT       @PNUM_VENDA -> rows of the coupon's items
//       (cancelled items left out), numbering MOVITE_CFE 1..n in item order.
//       MOVDESC is the item's whole discount (per-unit discount x quantity,
//       rounded by the fiscal rule), null when there is none.
//   PRC_PDV_INSERE_VENDA_CFE     "@P" + every VENDA_CFE column (@PVENCFE_NUM required)
//   PRC_PDV_INSERE_MOV_CFE       "@P" + every MOVIMENTO_CFE column (@PMOVCFE_NUM,
//                                @PMOVCFE_DET_NITEM required)
//       both write the row again when it exists, so a retried store completes.
//   PRC_PDV_CALC_TOTTRIB_LEITRANSP @PVENDA, @PTIPO_EXIB -> VAL_APROX_TRIB, PERC_TRIB
//   PRC_PDV_INSERE_REDZ_SAT      @PCOD_EMP, @PCOD_FIL, @PCOD_CXA, @PDATA
//       (re)writes the FECHTO_RESUMO_DIA row of that day.
//   SP_ERP_CONSTOTALPAGTO        @PCOD_MODPAGTO, @PDATA -> TOTAL, TROCO
//       (cash: TOTAL is net of the change given; TROCO the change)
//   SPR_PDV_ACOMP_FECHAMENTO     @PDATA_BASE -> MOD_PAGTO, TOTAL_PAGTO, TROCO;
//                                out @PTOTAL_CARTAO
//   SPR_PDV_ACOMP_FECHAMENTO_TOTAIS @PDATA_BASE -> SALDO_INI, SANGRIA, RETIRADA,
//       ABASTECIMENTO, VDA_BRUTA, CANCELAMENTO, VDA_LIQ, DESCONTO, TOTAL_CARTÃO
//   PRC_PDV_INSERE_LOG_CADASTRO  @PROTINA, @PTABELA, @PUSUARIO, @PESTACAO, @PDATA,
//       @PACAO, @PFLASH_REG_1_ANT, @PFLASH_REG_2_ANT, @PFLASH_REG_1_ATUAL,
//       @PFLASH_REG_2_ATUAL, @PREGISTRO -> one TLOG_CADASTRO row
//   PRC_PDV_INSERE_LOG_CAP_ARQ_PROD @PUSUARIO, @PESTACAO, @PDATA -> one TLOG_CAPTURA row
//   PRC_ERP_AUDITORIA_USUARIOS   @PUSUARIO, @PHORA, @PROTINA, @PESTACAO ->
//       one TAUDITORIA_USUARIOS row, DATA = the local date and time now.
//
// Dates (@PDATA, @PDATA_BASE) may be a QDateTime, a QDate or a text
// "yyyy-MM-dd[ HH:mm:ss]"; stored as "yyyy-MM-dd HH:mm:ss".
// The registry is built once and is read-only: any thread may use it.
std::shared_ptr<db::ProcedureRegistry> ProcedimentosLocais();

} // namespace kpdv::data
