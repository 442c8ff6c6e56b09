// A scale for the tests: answers from the environment, no port at all.
#include "platform/scale/P05.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {

int AbrePorta(int, int, int, int) {
    const char* abre = std::getenv("SALE_P05_ABRE");
    return abre ? std::atoi(abre) : 1;
}

int PegaPeso(int, char* peso, const char*) {
    const char* valor = std::getenv("SALE_P05_PESO");
    if (!valor) valor = "01234";
    if (std::strcmp(valor, "ERRO") == 0) {
        peso[0] = 0;
        return P05_SEM_RESPOSTA;
    }
    const size_t n = std::min<size_t>(std::strlen(valor), 5);
    std::memcpy(peso, valor, n);
    peso[n] = 0;
    return P05_OK;
}

int FechaPorta(void) {
    return 1;
}
}
