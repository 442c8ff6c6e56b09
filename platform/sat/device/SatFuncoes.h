#ifndef KPDV_SAT_DEVICE_SATFUNCOES_H
#define KPDV_SAT_DEVICE_SATFUNCOES_H

/*
 * The fifteen entry points a SAT device library exports, with the
 * manufacturer signatures (C calling convention on Linux).
 *
 * Every function answers a NUL-terminated text of fields separated by '|':
 *   numeroSessao|EEEEE|mensagem|cod|mensagemSEFAZ[|extras...]
 * The answer buffer belongs to the library and stays valid at least until
 * the next call into it; callers copy it at once and never free it.
 * Texts are UTF-8 or the code page the station is configured for.
 *
 * A library implementing these exports them with default visibility;
 * SATFUNCOES_EXPORT may be defined before including this header to add an
 * attribute (e.g. __attribute__((visibility("default")))).
 */

#ifndef SATFUNCOES_EXPORT
#define SATFUNCOES_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* subComando: 1 = certificate issued by the SEFAZ, 2 = ICP-Brasil. */
SATFUNCOES_EXPORT char* AtivarSAT(int numeroSessao, int subComando, char* codigoDeAtivacao, char* CNPJ,
                                  int cUF);

SATFUNCOES_EXPORT char* ComunicarCertificadoICPBRASIL(int numeroSessao, char* codigoDeAtivacao,
                                                      char* certificado);

SATFUNCOES_EXPORT char* EnviarDadosVenda(int numeroSessao, char* codigoDeAtivacao, char* dadosVenda);

SATFUNCOES_EXPORT char* CancelarUltimaVenda(int numeroSessao, char* codigoDeAtivacao, char* chave,
                                            char* dadosCancelamento);

SATFUNCOES_EXPORT char* ConsultarSAT(int numeroSessao);

SATFUNCOES_EXPORT char* TesteFimAFim(int numeroSessao, char* codigoDeAtivacao, char* dadosVenda);

SATFUNCOES_EXPORT char* ConsultarStatusOperacional(int numeroSessao, char* codigoDeAtivacao);

SATFUNCOES_EXPORT char* ConsultarNumeroSessao(int numeroSessao, char* codigoDeAtivacao, int cNumeroDeSessao);

SATFUNCOES_EXPORT char* ConfigurarInterfaceDeRede(int numeroSessao, char* codigoDeAtivacao,
                                                  char* dadosConfiguracao);

SATFUNCOES_EXPORT char* AssociarAssinatura(int numeroSessao, char* codigoDeAtivacao, char* CNPJvalue,
                                           char* assinaturaCNPJs);

SATFUNCOES_EXPORT char* AtualizarSoftwareSAT(int numeroSessao, char* codigoDeAtivacao);

SATFUNCOES_EXPORT char* ExtrairLogs(int numeroSessao, char* codigoDeAtivacao);

SATFUNCOES_EXPORT char* BloquearSAT(int numeroSessao, char* codigoDeAtivacao);

SATFUNCOES_EXPORT char* DesbloquearSAT(int numeroSessao, char* codigoDeAtivacao);

/* opcao: 1 = the activation code, 2 = the emergency code. */
SATFUNCOES_EXPORT char* TrocarCodigoDeAtivacao(int numeroSessao, char* codigoDeAtivacao, int opcao,
                                               char* novoCodigo, char* confNovoCodigo);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace kpdv::sat {
/* Function pointer types, one per export, for the loader. */
using FnAtivarSAT = decltype(&::AtivarSAT);
using FnComunicarCertificadoICPBRASIL = decltype(&::ComunicarCertificadoICPBRASIL);
using FnEnviarDadosVenda = decltype(&::EnviarDadosVenda);
using FnCancelarUltimaVenda = decltype(&::CancelarUltimaVenda);
using FnConsultarSAT = decltype(&::ConsultarSAT);
using FnTesteFimAFim = decltype(&::TesteFimAFim);
using FnConsultarStatusOperacional = decltype(&::ConsultarStatusOperacional);
using FnConsultarNumeroSessao = decltype(&::ConsultarNumeroSessao);
using FnConfigurarInterfaceDeRede = decltype(&::ConfigurarInterfaceDeRede);
using FnAssociarAssinatura = decltype(&::AssociarAssinatura);
using FnAtualizarSoftwareSAT = decltype(&::AtualizarSoftwareSAT);
using FnExtrairLogs = decltype(&::ExtrairLogs);
using FnBloquearSAT = decltype(&::BloquearSAT);
using FnDesbloquearSAT = decltype(&::DesbloquearSAT);
using FnTrocarCodigoDeAtivacao = decltype(&::TrocarCodigoDeAtivacao);
} // namespace kpdv::sat
#endif

#endif /* KPDV_SAT_DEVICE_SATFUNCOES_H */
