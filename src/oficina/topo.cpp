/*
 * Converts between the top bar's text and project values, and applies the bar's edits. The text
 * helpers are pure functions. The definir* setters and alternarLoop change the project through
 * of.mudar. alternarMetro goes through the audio engine, and alternarGravar only flips the MIDI
 * recording flag before warning and redrawing.
 */
#include "oficina/topo.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "oficina/oficina.h"
#include "projeto/musica.h"

namespace velmo::oficina {

// There are 16 casas per bar and 4 per beat, all 1-based. For 37: floor(37/16)+1 = 3; fmod 5, /4 →
// beat 2; fmod(37,4) = 1 → 2, giving "3.2.2". NaN or negative input shows "1.1.1".
std::string textoPosicao(double casa) {
  if (!std::isfinite(casa) || casa < 0) casa = 0;
  long compasso = long(std::floor(casa / 16)) + 1;
  long tempo = long(std::floor(std::fmod(casa, 16.0) / 4)) + 1;
  long semi = long(std::floor(std::fmod(casa, 4.0))) + 1;
  return std::to_string(compasso) + "." + std::to_string(tempo) + "." + std::to_string(semi);
}

static std::string aparar(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

double bpmDoTexto(const std::string& texto) {
  std::string t = aparar(texto);
  // A decimal comma is accepted: "127,5" parses as 127.5.
  std::replace(t.begin(), t.end(), ',', '.');
  double v = 0;
  if (!t.empty()) {
    char* fim = nullptr;
    v = std::strtod(t.c_str(), &fim);
    // Trailing junk such as "12x" or an infinite value makes the whole text count as 0.
    if (fim != t.c_str() + t.size() || !std::isfinite(v)) v = 0;
  }
  // Zero means empty, unparsable or literally 0, and becomes 124. The value is then clamped to
  // 60–200 and rounded to the nearest half: 127.3 → floor(255.1)/2 = 127.5.
  if (v == 0) v = 124;
  v = std::clamp(v, 60.0, 200.0);
  return std::floor(v * 2 + 0.5) / 2;
}

std::string nomeLimpo(const std::string& nome) {
  std::string r = nome;
  for (char& c : r)
    if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      c = '-';
  return r;
}

std::string nomeDoProjeto(const std::string& texto) {
  std::string t = aparar(texto);
  return t.empty() ? "Sem nome" : t;
}

std::string tituloJanela(const Projeto& p) { return p.nome + " · Velmo DAW"; }

std::string textoTom(const Tom& t) {
  // The root is wrapped into 0–11 even when negative: -1 gives 11.
  return std::string(NOMES_PT[((t.raiz % 12) + 12) % 12]) + " " + textoDe(t.modo) + " (" + camelot(t) + ")";
}

std::string textoNumero(double v) {
  if (!std::isfinite(v)) return "0";
  // Whole values print with no decimal point. The 1e15 bound keeps the int64_t conversion in
  // range; other values use up to 10 significant digits.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(int64_t(v));
  char b[32];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

// --- ações da barra --------------------------------------------------------------

void definirNome(Oficina& of, const std::string& texto) {
  const std::string nome = nomeDoProjeto(texto);
  // O título da janela acompanha o nome; o resto não muda.
  of.mudar([&](Projeto& p) { p.nome = nome; }, true, Sujas::de(Parte::Topo));
}

void definirBpm(Oficina& of, const std::string& texto) {
  const double v = bpmDoTexto(texto);
  of.mudar([v](Projeto& p) { p.bpm = v; });
  // Playback is restarted from the engine's current casa with the updated project, so it continues
  // at the new tempo.
  if (tocando(of)) tocar(of, int(std::floor(of.motor()->posicao())));
}

void definirRaiz(Oficina& of, int raiz) {
  raiz = ((raiz % 12) + 12) % 12;
  of.mudar([raiz](Projeto& p) { mudarRaiz(p, raiz); });
  // The key is read after the change, so the message names the new root.
  of.aviso("Tom " + textoTom(of.est.p.tom) + ". As notas foram junto.");
}

void definirModo(Oficina& of, ModoEscala modo) {
  of.mudar([modo](Projeto& p) { p.tom.modo = modo; });
}

void alternarLoop(Oficina& of) {
  of.mudar([](Projeto& p) { p.loop.ligado = !p.loop.ligado; }, false);
}

bool metroLigado(const Oficina& of) { return of.motor() && of.motor()->foto().metro; }

void alternarMetro(Oficina& of) {
  // If no audio output can be opened the user is warned, but the top bar is redrawn either way.
  if (auto* m = of.garantirAudio()) m->definirMetro(!m->foto().metro);
  else of.avisoSemSaida();
  of.redesenhar(Parte::Topo);
}

void alternarGravar(Oficina& of) {
  auto& midi = of.est.midi;
  midi.gravando = !midi.gravando;
  of.aviso(midi.gravando ? "Gravando: o que você tocar na controladora entra no clipe, no tempo certo."
                         : "Gravação desligada.");
  of.redesenhar(Sujas::de(Parte::Topo).com(Parte::Vivo));
}

}  // namespace velmo::oficina
