/* A device library with every SAT function but BloquearSAT. */
static char resposta[] = "";

/* Each use defines one exported function: the variadic part takes the whole parameter list, commas
   included, and the body ignores the arguments. The functions share one static buffer as their
   answer, so a caller must not free it. Default visibility keeps the symbols reachable through
   dlsym even in a build that hides symbols. */
#define FUNCAO(nome, ...)                                                                                    \
    __attribute__((visibility("default"))) char* nome(__VA_ARGS__) {                                         \
        return resposta;                                                                                     \
    }

FUNCAO(AtivarSAT, int s, int sc, char* c, char* cnpj, int uf)
FUNCAO(ComunicarCertificadoICPBRASIL, int s, char* c, char* cert)
FUNCAO(EnviarDadosVenda, int s, char* c, char* d)
FUNCAO(CancelarUltimaVenda, int s, char* c, char* k, char* d)
FUNCAO(ConsultarSAT, int s)
FUNCAO(TesteFimAFim, int s, char* c, char* d)
FUNCAO(ConsultarStatusOperacional, int s, char* c)
FUNCAO(ConsultarNumeroSessao, int s, char* c, int n)
FUNCAO(ConfigurarInterfaceDeRede, int s, char* c, char* d)
FUNCAO(AssociarAssinatura, int s, char* c, char* cnpj, char* a)
FUNCAO(AtualizarSoftwareSAT, int s, char* c)
FUNCAO(ExtrairLogs, int s, char* c)
FUNCAO(DesbloquearSAT, int s, char* c)
FUNCAO(TrocarCodigoDeAtivacao, int s, char* c, int o, char* n, char* cn)
