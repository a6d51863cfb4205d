/*
 * Builds the sound-library index from a folder tree and saves it to disk. construirBiblioteca
 * treats each sorted top-level subfolder as a category and collects that folder's WAV files
 * recursively. For each file it reads the duration with duracaoWav, then assigns, in that order of
 * preference, a drum voice from the name, a note written in the name, or a note from the supplied
 * detector. Files whose header cannot be read are left out and listed in avisos. gravarBiblioteca
 * then stores the resulting JSON through a temporary file and a rename.
 */
#include "servidor/biblioteca.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>

#include "servidor/assistente.h"

namespace velmo::servidor {
namespace fs = std::filesystem;

namespace {

// Little-endian reads, the byte order RIFF headers use; the top byte is widened to uint32_t before
// the 24-bit shift so bit 31 never passes through a signed int.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Category key: the normalized folder name with spaces turned into hyphens, so "Bateria
// Eletronica" becomes "bateria-eletronica".
std::string chaveDe(const std::string& nome) {
  std::string n = normalizar(nome);
  std::replace(n.begin(), n.end(), ' ', '-');
  return n;
}

// Button label: underscores become spaces and only an ASCII lowercase first letter is capitalized,
// so "pads_escuros" shows as "Pads escuros".
std::string rotuloDe(const std::string& pasta) {
  std::string r = pasta;
  std::replace(r.begin(), r.end(), '_', ' ');
  if (!r.empty() && r[0] >= 'a' && r[0] <= 'z') r[0] = static_cast<char>(r[0] - 'a' + 'A');
  return r;
}

// Display name: the file name without its extension, with underscores turned into spaces.
std::string nomeDe(const fs::path& arquivo) {
  std::string s = arquivo.stem().string();
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

// "Pad C3", "baixo_a#1": a nota escrita no nome vale mais que a detectada.
std::optional<int> notaNoNome(const std::string& nome) {
  // The letter must stand alone between separators or the ends of the name, followed by an
  // optional # or b and one octave digit that may be negative. The MIDI number is (octave + 1) *
  // 12 + semitone, so "Pad C3" gives 4*12+0 = 48 and "baixo_a#1" gives 2*12+10 = 34. A result
  // outside 0..127, such as "Cb-1" at -1, gives nothing.
  static const std::regex r("(?:^|[ _-])([A-Ga-g])(#|b)?(-?[0-9])(?:$|[ _.-])");
  std::smatch m;
  if (!std::regex_search(nome, m, r)) return std::nullopt;
  static const int base[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  int n = base[std::tolower(m[1].str()[0]) - 'a'];
  if (m[2] == "#") n += 1;
  if (m[2] == "b") n -= 1;
  int v = (std::stoi(m[3].str()) + 1) * 12 + n;
  if (v < 0 || v > 127) return std::nullopt;
  return v;
}

// Efeitos e loops não viram notas de sampler, mesmo quando o detector acha
// uma altura (uma varredura tem altura em cada instante, nenhuma no todo).
bool semAltura(const std::string& cat, const std::string& nome) {
  static const std::regex r("(efeito|fx|riser|loop|ambiente|varredura|sweep|impacto|impact|ruido|noise)");
  // The category key is already normalized by chaveDe; the file name is normalized here so
  // capitals and accents do not hide a match.
  return std::regex_search(cat, r) || std::regex_search(normalizar(nome), r);
}

}  // namespace

// Walks the RIFF chunks after the 12-byte header, at most 64 of them, and takes the sample rate
// and block align from the fmt chunk. The duration is the whole frames in the data chunk divided
// by the rate: 176400 bytes at 4 bytes per frame and 44100 Hz gives 44100 frames, or 1.0 s. Any of
// these gives nothing: a data chunk before fmt, a zero rate or block align, a short read, or no
// data chunk within 64.
std::optional<double> duracaoWav(const fs::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  unsigned char cab[12];
  if (!f.read(reinterpret_cast<char*>(cab), 12)) return std::nullopt;
  if (std::string(reinterpret_cast<char*>(cab), 4) != "RIFF" || std::string(reinterpret_cast<char*>(cab + 8), 4) != "WAVE")
    return std::nullopt;
  uint32_t taxa = 0, bytesPorQuadro = 0;
  for (int i = 0; i < 64; ++i) {
    unsigned char ch[8];
    if (!f.read(reinterpret_cast<char*>(ch), 8)) return std::nullopt;
    std::string id(reinterpret_cast<char*>(ch), 4);
    uint32_t tam = le32(ch + 4);
    if (id == "fmt ") {
      unsigned char fmt[16];
      if (tam < 16 || !f.read(reinterpret_cast<char*>(fmt), 16)) return std::nullopt;
      taxa = le32(fmt + 4);
      bytesPorQuadro = le16(fmt + 12);
      // Skips the rest of a longer fmt chunk, plus the pad byte RIFF adds after an odd-sized
      // chunk.
      f.seekg(tam - 16 + (tam & 1), std::ios::cur);
    } else if (id == "data") {
      if (taxa == 0 || bytesPorQuadro == 0) return std::nullopt;
      return static_cast<double>(tam / bytesPorQuadro) / taxa;
    } else {
      f.seekg(tam + (tam & 1), std::ios::cur);
    }
  }
  return std::nullopt;
}

// The checks run in order and the first match wins, so "open hat 2" becomes "aberto" and not
// "hat". Patterns are lowercase and unaccented because they run on the normalized name. The \b
// anchors keep short tokens like "sd" or "oh" from matching inside longer words.
std::string vozPeloNome(const std::string& nome) {
  std::string n = normalizar(nome);
  auto tem = [&](const char* p) { return std::regex_search(n, std::regex(p)); };
  if (tem("\\b(open ?hat|hat aberto|aberto|openhh|oh)\\b")) return "aberto";
  if (tem("\\b(kick|bumbo|bd|bassdrum|bass drum)\\b")) return "kick";
  if (tem("\\b(clap|palma|snare|caixa|sd|rim ?shot)\\b")) return "clap";
  if (tem("\\b(hat|hihat|hi hat|hh|chimbal|closed ?hat|ch)\\b")) return "hat";
  if (tem("\\b(perc|conga|bongo|tom|shaker|cowbell|clave|tamborim|tambourine|agogo|cabasa|rim|djembe|cajon|snap)\\b"))
    return "perc";
  return "";
}

IndiceBiblioteca construirBiblioteca(const fs::path& pasta, const DetectorDeNota& detectar) {
  IndiceBiblioteca r;
  r.json["categorias"] = nlohmann::ordered_json::object();
  r.json["sons"] = nlohmann::ordered_json::array();
  std::vector<fs::path> subpastas;
  std::error_code ec;
  // Iterator errors go into ec, so a missing folder yields an empty index instead of an exception;
  // names starting with a dot are skipped.
  for (const auto& e : fs::directory_iterator(pasta, ec))
    if (e.is_directory() && e.path().filename().string()[0] != '.') subpastas.push_back(e.path());
  // Sorting fixes the category order, which the ordered JSON keeps for the buttons.
  std::sort(subpastas.begin(), subpastas.end());
  for (const auto& sub : subpastas) {
    std::string cat = chaveDe(sub.filename().string());
    std::vector<fs::path> arquivos;
    for (const auto& e : fs::recursive_directory_iterator(sub, ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (e.is_regular_file() && ext == ".wav") arquivos.push_back(e.path());
    }
    std::sort(arquivos.begin(), arquivos.end());
    // A category is listed only when it has at least one .wav file; it stays listed even if every
    // one of them later fails to read.
    if (arquivos.empty()) continue;
    r.json["categorias"][cat] = rotuloDe(sub.filename().string());
    for (const auto& a : arquivos) {
      std::string rel = fs::relative(a, pasta, ec).generic_string();
      auto seg = duracaoWav(a);
      if (!seg) {
        r.avisos.push_back(rel + ": não é um WAV que eu leia");
        continue;
      }
      std::string nome = nomeDe(a);
      // seg is rounded to two decimals: 1.2345 s becomes 123.45, rounds to 123, and is stored as
      // 1.23.
      nlohmann::ordered_json s = {{"arquivo", rel}, {"nome", nome}, {"cat", cat},
                          {"seg", std::round(*seg * 100) / 100}};
      std::string voz = vozPeloNome(nome);
      // A voice goes only to hits shorter than 2.5 s, so a longer file with a drum name falls
      // through to the note checks. The note written in the name is tried before the detector. The
      // detector is skipped when none was passed and for effect or loop sounds.
      if (!voz.empty() && *seg < 2.5) {
        s["voz"] = voz;
      } else if (auto n = notaNoNome(a.stem().string())) {
        s["nota"] = *n;
      } else if (detectar && !semAltura(cat, nome)) {
        if (auto d = detectar(a)) s["nota"] = *d;
      }
      r.json["sons"].push_back(s);
    }
  }
  return r;
}

// The temporary file sits in the same folder, so the rename replaces biblioteca.json in one step
// and readers see either the old index or the new one. The inner block closes the stream before
// the rename. On a write or rename failure the previous index stays in place and erro is filled
// when given.
bool gravarBiblioteca(const fs::path& pasta, const nlohmann::ordered_json& indice, std::string* erro) {
  fs::path tmp = pasta / ".biblioteca.json.tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << indice.dump(1) << "\n";
    f.flush();
    if (!f) {
      if (erro) *erro = "não consegui escrever " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, pasta / "biblioteca.json", ec);
  if (ec) {
    if (erro) *erro = ec.message();
    return false;
  }
  return true;
}

}  // namespace velmo::servidor
