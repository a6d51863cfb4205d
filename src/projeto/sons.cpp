#include "projeto/sons.h"

namespace velmo {

namespace {

Som linha(const char* nome, const char* papel, Forma forma, std::optional<double> pos, double vozes,
          double det, double corte, double reso, double env, double decai, double ataque, double solta,
          double nivel, double sub, double base) {
  Som s;
  s.nome = nome;
  s.papel = papel;
  s.forma = forma;
  s.pos = pos;
  s.vozes = vozes;
  s.det = det;
  s.corte = corte;
  s.reso = reso;
  s.env = env;
  s.decai = decai;
  s.ataque = ataque;
  s.solta = solta;
  s.nivel = nivel;
  s.sub = sub;
  s.base = base;
  return s;
}

const std::optional<double> SEM;

Som sampler() {
  Som s;
  s.preset = "sampler";
  s.amostra = std::optional<std::string>{};
  s.raiz = 60;
  s.transpor = 0;
  s.ini = 0;
  s.fim = 1;
  s.modo = ModoSampler::Nota;
  s.repetir = false;
  s.ataque = 0.002;
  s.solta = 0.12;
  s.corte = 18000;
  s.reso = 0.7;
  s.nivel = 0.9;
  s.base = 48;
  return s;
}

}  // namespace

const std::vector<PresetSom> SONS = {
    {"baixo", linha("Baixo rolando", "baixo", Forma::Serra, SEM, 1, 0, 240, 7, 1100, 0.16, 0.002, 0.04, 0.5, 0.6, 28)},
    {"stab", linha("Stab", "stab", Forma::Serra, SEM, 3, 14, 900, 4, 2600, 0.18, 0.002, 0.12, 0.2, 0, 52)},
    {"lead", linha("Lead", "lead", Forma::Quadrada, SEM, 2, 8, 2200, 2, 1500, 0.3, 0.005, 0.2, 0.14, 0, 64)},
    {"pad", linha("Pad", "pad", Forma::Serra, SEM, 3, 18, 700, 1, 400, 1.2, 0.35, 0.9, 0.1, 0, 52)},
    {"acid", linha("Acid (303)", "baixo", Forma::Serra, SEM, 1, 0, 320, 16, 3800, 0.13, 0.002, 0.03, 0.5, 0.2, 36)},
    {"reese", linha("Reese", "baixo", Forma::Serra, SEM, 2, 22, 520, 2, 300, 0.5, 0.004, 0.08, 0.3, 0.7, 28)},
    {"sub", linha("Sub puro", "baixo", Forma::Seno, SEM, 1, 0, 400, 0.7, 0, 0.3, 0.003, 0.06, 0.42, 0, 28)},
    {"tabelaBaixo", linha("Wavetable grave", "baixo", Forma::Tabela, 0.62, 1, 0, 380, 5, 1600, 0.18, 0.002, 0.05, 0.55, 0.55, 28)},
    {"orgao", linha("Órgão house", "stab", Forma::Tabela, 0.14, 2, 4, 3200, 0.7, 600, 0.25, 0.003, 0.08, 0.16, 0, 52)},
    {"piano", linha("Piano house (M1)", "stab", Forma::Tabela, 0.3, 2, 6, 1400, 1, 5200, 0.45, 0.001, 0.35, 0.17, 0, 55)},
    {"dub", linha("Dub chord", "stab", Forma::Serra, SEM, 3, 9, 420, 6, 1500, 0.12, 0.002, 0.25, 0.2, 0, 52)},
    {"pluck", linha("Pluck", "lead", Forma::Tabela, 0.42, 2, 7, 500, 3, 4800, 0.09, 0.001, 0.15, 0.18, 0, 64)},
    {"marimba", linha("Marimba afro", "lead", Forma::Tabela, 0.07, 1, 0, 2400, 1, 1800, 0.08, 0.001, 0.12, 0.21, 0, 60)},
    {"supersaw", linha("Supersaw", "lead", Forma::Serra, SEM, 5, 26, 3600, 1, 1200, 0.4, 0.01, 0.3, 0.2, 0, 64)},
    {"vocal", linha("Vocal synth", "lead", Forma::Tabela, 0.72, 2, 9, 2600, 2, 900, 0.4, 0.02, 0.3, 0.6, 0, 60)},
    {"sino", linha("Sino", "lead", Forma::Tabela, 1, 1, 0, 6000, 0.7, 2000, 0.6, 0.001, 1.2, 0.2, 0, 72)},
    {"padTabela", linha("Pad wavetable", "pad", Forma::Tabela, 0.55, 4, 16, 1100, 1.5, 700, 1.6, 0.6, 1.4, 0.1, 0, 52)},
};

const Som SAMPLER = sampler();

const PresetSom* presetSom(const std::string& chave) {
  for (auto& p : SONS)
    if (p.chave == chave) return &p;
  return nullptr;
}

std::optional<Som> somDoPreset(const std::string& chave) {
  auto* p = presetSom(chave);
  if (!p) return std::nullopt;
  Som s = p->som;
  s.preset = chave;
  return s;
}

std::string papel(const Som* som) {
  if (som && som->preset) {
    if (auto* p = presetSom(*som->preset)) return *p->som.papel;
    const std::string& pr = *som->preset;
    if (pr == "baixo" || pr == "stab" || pr == "lead" || pr == "pad") return pr;
  }
  return "stab";
}

}  // namespace velmo
