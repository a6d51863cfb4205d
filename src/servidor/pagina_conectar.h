#pragma once
// A página `conectar` (entrada do app pelo navegador) e o seu script.
namespace velmo::servidor {
extern const char* const PAGINA_CONECTAR;
extern const char* const SCRIPT_CONECTAR;
}  // namespace velmo::servidor
