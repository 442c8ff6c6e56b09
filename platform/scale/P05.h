#pragma once

// The weighing-scale library libP05.so: three C functions, loaded by the
// checkout (dlopen or link). Settings come from P05.INI in the program folder
// (KESTROPDV_DIR, or the folder of the calling executable):
//
//   [CFG]
//   TempoResposta=1000        ; ms to wait for each answer of the scale
//   TempoEstabilizacao=5000   ; ms to keep asking while the weight is unstable
//   [PORTAS]
//   COM1=/dev/ttyUSB0         ; device of each port number passed to AbrePorta
//
// Every function returns 1 on success; the other values say what failed.
// None of them blocks longer than its time-outs, and they may be called from
// any thread (one call at a time is served).

#define P05_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
    P05_OK = 1,
    P05_SEM_RESPOSTA = 0,       // AbrePorta: the port could not be opened; PegaPeso: no answer in time
    P05_PARAMETRO = -1,         // an argument or a setting is out of range, P05.INI missing
    P05_PORTA_FECHADA = -2,     // PegaPeso without an open port
    P05_INSTAVEL = -3,          // the weight did not settle in time
    P05_SOBRECARGA = -4,        // above the scale's capacity
    P05_NEGATIVO = -5,          // below zero
    P05_RESPOSTA_INVALIDA = -6, // bytes came, but not a weight frame
    P05_ARQUIVO = -7            // the weight file could not be written
};

// porta: port number (1 = COM1); baudRate: 0 2400, 1 4800, 2 9600, 3 19200,
// 4 38400 (or the rate itself); dataBits: 0 seven, 1 eight (or 5..8);
// paridade: 0 none, 1 odd, 2 even, 3 mark, 4 space. One stop bit.
// Opening the port already open with the same settings keeps it.
P05_API int AbrePorta(int porta, int baudRate, int dataBits, int paridade);

// Asks the scale for the weight. On P05_OK `peso` (at least 6 bytes) holds
// five digits, two whole and three decimal (kg), and a terminating zero;
// otherwise it holds an empty text. disponibilizacao 0 returns the weight in
// `peso` only; 1 also writes it to PESO.TXT in the folder `dirPeso`.
P05_API int PegaPeso(int disponibilizacao, char* peso, const char* dirPeso);

// Closes the port; closing when none is open succeeds too.
P05_API int FechaPorta(void);

#ifdef __cplusplus
}
#endif
