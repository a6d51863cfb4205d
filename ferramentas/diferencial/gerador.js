// Gerador de casos aleatórios válidos no formato da ferramenta de referência: todos os
// tipos de nó que o grafo aceita, eventos de todos os tipos em tempos entre amostras,
// inícios e fins fora da grade, suspensões que criam, ligam, desligam, mudam atributos
// e agendam eventos no passado. O mesmo número de semente dá sempre o mesmo caso.
'use strict';

function prng(semente) {
  // mulberry32
  let a = semente >>> 0;
  const r = function () {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  r.entre = (a0, b0) => a0 + (b0 - a0) * r();
  r.inteiro = (a0, b0) => a0 + Math.floor(r() * (b0 - a0 + 1));
  r.um = (lista) => lista[Math.floor(r() * lista.length)];
  r.chance = (p) => r() < p;
  r.logEntre = (a0, b0) => Math.exp(r.entre(Math.log(a0), Math.log(b0)));
  return r;
}

const base = (ponta) => ponta.split(/[:.]/)[0];
const FONTES = ['Oscillator', 'AudioBufferSource', 'ConstantSource'];
const PROCESSOS = ['Gain', 'BiquadFilter', 'DynamicsCompressor', 'WaveShaper', 'Convolver', 'Delay',
  'StereoPanner', 'ChannelSplitter', 'ChannelMerger'];
const TIPOS_FILTRO = ['lowpass', 'highpass', 'bandpass', 'lowshelf', 'highshelf', 'peaking', 'notch', 'allpass'];
const TIPOS_OSC = ['sine', 'square', 'sawtooth', 'triangle'];

// Parâmetros de cada tipo e um sorteio de valor plausível (às vezes fora da faixa nominal,
// que o parâmetro limita).
const PARAMS = {
  Gain: { gain: (r) => r.chance(0.15) ? r.entre(-1, 0) : r.entre(0, 1.5) },
  BiquadFilter: {
    frequency: (r) => r.logEntre(40, 16000), detune: (r) => r.entre(-1200, 1200),
    Q: (r) => r.entre(-5, 20), gain: (r) => r.entre(-20, 20),
  },
  DynamicsCompressor: {
    threshold: (r) => r.entre(-60, 0), knee: (r) => r.entre(0, 40), ratio: (r) => r.entre(1, 20),
    attack: (r) => r.chance(0.3) ? r.entre(0, 0.01) : r.entre(0, 0.3), release: (r) => r.entre(0.01, 1),
  },
  Delay: { delayTime: (r) => r.chance(0.3) ? r.entre(0, 0.004) : r.entre(0, 0.2) },
  StereoPanner: { pan: (r) => r.entre(-1.2, 1.2) },
  Oscillator: { frequency: (r) => r.chance(0.2) ? r.entre(0.5, 30) : r.logEntre(40, 4000), detune: (r) => r.entre(-1200, 1200) },
  AudioBufferSource: { playbackRate: (r) => r.chance(0.15) ? r.entre(-2, -0.25) : r.entre(0.25, 2.5), detune: (r) => r.entre(-1200, 1200) },
  ConstantSource: { offset: (r) => r.entre(-1, 1) },
};

class Gerador {
  constructor(semente, opcoes) {
    this.r = prng(semente * 2654435761 + 12345);
    this.semente = semente;
    this.op = opcoes || {};
    this.n = 0;
    this.curvas = {}; // "id.param" -> [[t0, t1]] de curvas já agendadas
    this.tempos = {}; // "id.param" -> tempos de eventos
  }

  id(pre) { return pre + (this.n++); }

  tempo(maximo) {
    const r = this.r;
    const sr = this.caso.sampleRate;
    const x = r.entre(0, maximo);
    if (r.chance(0.15)) return Math.round(x * sr / 128) * 128 / sr;  // limite de quantum
    if (r.chance(0.15)) return Math.round(x * sr) / sr;              // sobre uma amostra
    return x;                                                          // entre amostras
  }

  gerar() {
    const r = this.r;
    const taxas = this.op.taxas || [44100, 44100, 44100, 48000, 96000];
    const sr = r.um(taxas);
    const dur = r.entre(0.08, 0.35);
    this.dur = dur;
    const c = this.caso = {
      sampleRate: sr, numberOfChannels: r.chance(0.6) ? 2 : 1, length: Math.max(128, Math.round(dur * sr)),
      buffers: {}, nodes: {}, connections: [], automation: [], suspend: [],
    };
    this.gerarBuffers();
    // Processos em ordem topológica: cada um só liga para os que vêm depois (ou destino).
    const nProc = r.inteiro(0, 5);
    const procs = [];
    for (let i = 0; i < nProc; i++) procs.push(this.novoProcesso(c.nodes));
    const nFontes = r.inteiro(1, 4);
    for (let i = 0; i < nFontes; i++) {
      const f = this.novaFonte(c.nodes, 0);
      this.ligarAdiante(f, procs, 0, c.connections);
    }
    for (let i = 0; i < procs.length; i++) this.ligarAdiante(procs[i], procs, i + 1, c.connections);
    // Moduladores: uma fonte, escalada por um Gain, num parâmetro qualquer.
    const nMod = r.chance(0.4) ? r.inteiro(1, 2) : 0;
    for (let i = 0; i < nMod; i++) this.novoModulador(c.nodes, c.connections);
    // Um ciclo por um Delay.
    const delays = Object.keys(c.nodes).filter((k) => c.nodes[k].type === 'Delay');
    if (delays.length && r.chance(0.35)) {
      const d = r.um(delays);
      const g = this.id('realim');
      c.nodes[g] = { type: 'Gain', options: { gain: r.entre(0.2, 0.7) } };
      c.connections.push([d, g], [g, d]);
    }
    // Automação.
    const alvos = this.parametros(c.nodes);
    const nAuto = Math.min(alvos.length, r.inteiro(0, 5));
    for (let i = 0; i < nAuto; i++) {
      const [id, p] = r.um(alvos);
      const a = { node: id, param: p, events: this.eventos(id, p, 0) };
      if (r.chance(0.12) && !/^(DynamicsCompressor|AudioBufferSource)$/.test(c.nodes[id].type)) a.automationRate = 'k-rate';
      if (a.events.length) c.automation.push(a);
    }
    // Suspensões.
    const nSusp = r.chance(0.45) ? r.inteiro(1, 3) : 0;
    const ats = [];
    for (let i = 0; i < nSusp; i++) ats.push(r.entre(0.01, dur * 0.9));
    ats.sort((a, b) => a - b);
    const vistos = new Set();
    for (const at of ats) {
      const q = Math.ceil(at * sr / 128);
      if (vistos.has(q)) continue;  // duas no mesmo quantum: o navegador recusa
      vistos.add(q);
      c.suspend.push({ at, apply: this.aplicacao(at, procs) });
    }
    for (const k of ['buffers', 'automation', 'suspend']) {
      if (Array.isArray(c[k]) ? !c[k].length : !Object.keys(c[k]).length) delete c[k];
    }
    return c;
  }

  gerarBuffers() {
    const r = this.r, c = this.caso;
    const n = r.inteiro(1, 3);
    for (let i = 0; i < n; i++) {
      const nome = 'b' + i;
      const ger = r.um(['noise', 'decay-noise', 'sine', 'impulse', 'data']);
      const ch = r.um([1, 1, 2]);
      const b = { generator: ger, channels: ch };
      if (ger === 'data') {
        const len = r.inteiro(2, 40);
        const row = () => Array.from({ length: len }, () => Math.round(r.entre(-1, 1) * 1000) / 1000);
        b.data = ch === 2 ? [row(), row()] : row();
        delete b.channels;
      } else {
        b.length = r.chance(0.3) ? r.inteiro(16, 600) : r.inteiro(600, Math.round(c.sampleRate * 0.3));
        b.amplitude = r.entre(0.2, 1);
        if (ger === 'noise' || ger === 'decay-noise') b.seed = r.inteiro(1, 4294967295);
        if (ger === 'decay-noise') b.power = r.entre(0.5, 4);
        if (ger === 'sine') { b.frequency = r.logEntre(50, 3000); b.phase = r.entre(0, 6.28); }
        if (ger === 'impulse') { b.frame = r.inteiro(0, 50); b.every = r.chance(0.5) ? 0 : r.inteiro(20, 400); b.value = r.entre(0.3, 1); }
      }
      if (r.chance(0.15)) b.sampleRate = r.um([22050, 32000, 48000, 44100]);
      c.buffers[nome] = b;
    }
  }

  // Buffers na taxa do contexto (o Convolver exige).
  buffersNaTaxa(canais) {
    const c = this.caso;
    return Object.keys(c.buffers).filter((k) => {
      const b = c.buffers[k];
      const ch = b.generator === 'data' ? (Array.isArray(b.data[0]) ? b.data.length : 1) : b.channels;
      return (b.sampleRate === undefined || b.sampleRate === c.sampleRate) && (!canais || canais.includes(ch));
    });
  }

  opcoesCanais(o, tipo) {
    const r = this.r;
    if (!r.chance(0.2)) return;
    if (tipo === 'DynamicsCompressor' || tipo === 'StereoPanner' || tipo === 'Convolver') {
      o.channelCountMode = r.um(['clamped-max', 'explicit']);
      o.channelCount = r.um([1, 2]);
    } else if (tipo !== 'ChannelSplitter' && tipo !== 'ChannelMerger') {
      o.channelCountMode = r.um(['max', 'clamped-max', 'explicit']);
      o.channelCount = r.um([1, 2, 4]);
      o.channelInterpretation = r.um(['speakers', 'discrete']);
    }
  }

  novoProcesso(nos) {
    const r = this.r;
    let tipo = r.um(PROCESSOS);
    if (tipo === 'Convolver' && !this.buffersNaTaxa([1, 2, 4]).length) tipo = 'Gain';
    const id = this.id(tipo === 'ChannelSplitter' ? 'div' : tipo === 'ChannelMerger' ? 'junt' : tipo.slice(0, 4).toLowerCase());
    const o = {};
    const def = { type: tipo, options: o };
    const ps = PARAMS[tipo] || {};
    for (const p of Object.keys(ps)) if (r.chance(0.6)) o[p] = ps[p](r);
    if (tipo === 'BiquadFilter') o.type = r.um(TIPOS_FILTRO);
    if (tipo === 'WaveShaper') {
      def.curve = r.chance(0.3)
        ? Array.from({ length: r.inteiro(2, 9) }, () => Math.round(r.entre(-1, 1) * 100) / 100)
        : { generator: r.um(['tanh', 'softclip']), length: r.inteiro(2, 2048), drive: r.entre(0.5, 8), normalize: r.chance(0.5) };
      if (def.curve.generator === 'softclip') delete def.curve.normalize;
      if (r.chance(0.4)) o.oversample = r.um(['none', '2x', '4x']);
    }
    if (tipo === 'Convolver') {
      def.buffer = r.um(this.buffersNaTaxa([1, 2, 4]));
      if (r.chance(0.4)) o.disableNormalization = true;
    }
    if (tipo === 'Delay') {
      o.maxDelayTime = r.um([0.01, 0.25, 1]);
      if (o.delayTime !== undefined) o.delayTime = Math.min(o.delayTime, o.maxDelayTime);
    }
    if (tipo === 'ChannelSplitter') o.numberOfOutputs = r.inteiro(1, 4);
    if (tipo === 'ChannelMerger') o.numberOfInputs = r.inteiro(1, 4);
    this.opcoesCanais(o, tipo);
    if (!Object.keys(o).length) delete def.options;
    nos[id] = def;
    return id;
  }

  novaFonte(nos, agora, lfo) {
    const r = this.r, c = this.caso;
    let tipo = r.um(FONTES);
    if (tipo === 'AudioBufferSource' && !c.buffers) tipo = 'Oscillator';
    const id = this.id(tipo === 'Oscillator' ? 'osc' : tipo === 'AudioBufferSource' ? 'fb' : 'const');
    const o = {};
    const def = { type: tipo, options: o };
    const ps = PARAMS[tipo];
    for (const p of Object.keys(ps)) if (r.chance(0.5)) o[p] = ps[p](r);
    if (tipo === 'Oscillator') {
      if (lfo) o.frequency = r.entre(0.5, 40);
      if (r.chance(0.15)) {
        const n = r.inteiro(2, 8);
        def.periodicWave = { real: Array.from({ length: n }, () => Math.round(r.entre(-1, 1) * 100) / 100),
          imag: Array.from({ length: n }, () => Math.round(r.entre(-1, 1) * 100) / 100) };
        if (r.chance(0.3)) def.periodicWave.disableNormalization = true;
      } else o.type = r.um(TIPOS_OSC);
    }
    if (tipo === 'AudioBufferSource') {
      def.buffer = r.um(Object.keys(c.buffers));
      if (r.chance(0.35)) {
        o.loop = true;
        if (r.chance(0.5)) { o.loopStart = r.entre(0, 0.01); o.loopEnd = o.loopStart + r.entre(0.0005, 0.02); }
      }
    }
    // início e fim
    const quando = r.chance(0.35) ? 0 : agora + this.tempo(this.dur * 0.6);
    if (tipo === 'AudioBufferSource' && r.chance(0.4)) {
      const s = [quando, r.chance(0.5) ? 0 : r.entre(0, 0.01)];
      if (r.chance(0.6)) s.push(r.entre(0.001, 0.2));
      def.start = s;
    } else if (quando > 0 || r.chance(0.3)) def.start = quando;
    if (r.chance(0.4)) def.stop = (Array.isArray(def.start) ? def.start[0] : def.start || 0) + r.entre(0.005, this.dur);
    this.opcoesCanais(o, tipo);
    if (!Object.keys(o).length) delete def.options;
    nos[id] = def;
    return id;
  }

  entradas(id) {
    const d = this.caso.nodes[id] || (this.novos && this.novos[id]);
    if (d.type === 'ChannelMerger') return (d.options && d.options.numberOfInputs) || 6;
    return 1;
  }

  saidas(id) {
    const d = this.caso.nodes[id] || (this.novos && this.novos[id]);
    if (d.type === 'ChannelSplitter') return (d.options && d.options.numberOfOutputs) || 6;
    return 1;
  }

  ligarAdiante(de, procs, desde, lig) {
    const r = this.r;
    const n = r.chance(0.25) ? 2 : 1;
    for (let k = 0; k < n; k++) {
      const para = desde < procs.length && r.chance(0.75) ? procs[r.inteiro(desde, procs.length - 1)] : 'destination';
      const so = this.saidas(de) > 1 ? ':' + r.inteiro(0, this.saidas(de) - 1) : '';
      const si = para !== 'destination' && this.entradas(para) > 1 ? ':' + r.inteiro(0, this.entradas(para) - 1) : '';
      const l = [de + so, para + si];
      if (!lig.some((x) => x[0] === l[0] && x[1] === l[1])) lig.push(l);
    }
  }

  parametros(nos) {
    const out = [];
    for (const id of Object.keys(nos)) for (const p of Object.keys(PARAMS[nos[id].type] || {})) out.push([id, p]);
    return out;
  }

  novoModulador(nos, lig) {
    const r = this.r;
    const alvos = this.parametros(nos).filter(([id]) => !id.startsWith('mod'));
    if (!alvos.length) return;
    const [id, p] = r.um(alvos);
    const f = this.novaFonte(nos, 0, true);
    const g = this.id('modg');
    const escala = { frequency: 200, detune: 300, Q: 3, gain: id.startsWith('bi') ? 6 : 0.4, pan: 0.5, delayTime: 0.002,
      playbackRate: 0.3, offset: 0.3, threshold: 10, knee: 5, ratio: 3, attack: 0.01, release: 0.1 }[p];
    nos[g] = { type: 'Gain', options: { gain: escala * r.entre(0.2, 1) } };
    lig.push([f, g], [g, id + '.' + p]);
  }

  // Eventos para id.param a partir de `agora` (alguns no passado quando agora > 0).
  eventos(id, p, agora) {
    const r = this.r;
    const nome = id + '.' + p;
    const tipoNo = (this.caso.nodes[id] || this.novos[id]).type;
    const val = PARAMS[tipoNo][p];
    const curvas = this.curvas[nome] = this.curvas[nome] || [];
    const tempos = this.tempos[nome] = this.tempos[nome] || [];
    const livre = (t) => !curvas.some(([a, b]) => t > a - 1e-9 && t < b + 1e-9);
    const ev = [];
    const n = r.inteiro(1, 6);
    for (let i = 0; i < n; i++) {
      const passado = agora > 0 && r.chance(0.3);
      const t = passado ? r.entre(0, agora) : agora + this.tempo(this.dur - agora);
      const te = Math.max(t, agora);  // o navegador leva para agora o que já passou
      const k = r.um(['setValueAtTime', 'linearRampToValueAtTime', 'linearRampToValueAtTime', 'exponentialRampToValueAtTime',
        'setTargetAtTime', 'setValueCurveAtTime', 'cancelScheduledValues', 'cancelAndHoldAtTime']);
      if (k === 'cancelScheduledValues' || k === 'cancelAndHoldAtTime') {
        if (!ev.length && !tempos.length) continue;
        ev.push([k, t]);
        // Uma curva por cima do evento que o cancelAndHold deixa: o navegador aceita, nós
        // recusamos (ver README, limitações).
        if (k === 'cancelAndHoldAtTime') tempos.push(te);
        continue;
      }
      if (!livre(te)) continue;
      if (k === 'setValueCurveAtTime') {
        const d = r.entre(0.002, 0.1);
        if (tempos.some((x) => x >= te - 1e-9 && x <= te + d + 1e-9) || !livre(te + d)) continue;
        const nv = r.inteiro(2, 12);
        ev.push([k, Array.from({ length: nv }, () => val(r)), t, d]);
        curvas.push([te, te + d]);
        tempos.push(te, te + d);
        continue;
      }
      let v = val(r);
      if (k === 'exponentialRampToValueAtTime') {
        if (Math.abs(v) < 1e-3) v = 0.5;
        if (r.chance(0.15)) v = -v;
      }
      if (k === 'setTargetAtTime') ev.push([k, v, t, r.chance(0.1) ? 0 : r.logEntre(0.001, 0.1)]);
      else ev.push([k, v, t]);
      tempos.push(te);
    }
    return ev;
  }

  aplicacao(at, procs) {
    const r = this.r, c = this.caso;
    const ap = {};
    this.novos = {};
    const agora = Math.ceil(at * c.sampleRate / 128) * 128 / c.sampleRate;
    // nós novos
    if (r.chance(0.5)) {
      const nos = {};
      const ids = [];
      const k = r.inteiro(1, 2);
      for (let i = 0; i < k; i++) {
        const f = r.chance(0.7) ? this.novaFonteSusp(nos, agora) : this.novoProcesso(nos);
        ids.push(f);
      }
      Object.assign(this.novos, nos);
      ap.nodes = nos;
      ap.connections = [];
      for (const f of ids) this.ligarAdiante(f, procs, 0, ap.connections);
    }
    // desligar
    // (só ligações do topo que nenhuma suspensão anterior desfez)
    this.desfeitas = this.desfeitas || new Set();
    const ligadas = c.connections.filter((l) => !this.desfeitas.has(l[0] + '>' + l[1]) && !this.desfeitas.has(base(l[0]) + '>*'));
    if (r.chance(0.3) && ligadas.length) {
      const l = r.um(ligadas);
      const todas = r.chance(0.5);
      ap.disconnect = [todas ? [base(l[0])] : [l[0], l[1]]];
      this.desfeitas.add(todas ? base(l[0]) + '>*' : l[0] + '>' + l[1]);
    }
    // ligar
    if (r.chance(0.3)) {
      const ids = Object.keys(c.nodes).filter((k) => FONTES.includes(c.nodes[k].type));
      if (ids.length) {
        ap.connections = ap.connections || [];
        this.ligarAdiante(r.um(ids), procs, 0, ap.connections);
      }
    }
    // atributos e valores
    if (r.chance(0.5)) {
      const sets = [];
      for (const id of Object.keys(c.nodes)) {
        const d = c.nodes[id];
        if (!r.chance(0.3)) continue;
        if (d.type === 'BiquadFilter') sets.push([id, 'type', r.um(TIPOS_FILTRO)]);
        else if (d.type === 'Oscillator' && !d.periodicWave) sets.push([id, 'type', r.um(TIPOS_OSC)]);
        else if (d.type === 'AudioBufferSource') sets.push([id, 'loop', r.chance(0.5)]);
        else if (d.type === 'WaveShaper') sets.push([id, 'oversample', r.um(['none', '2x', '4x'])]);
        else if (d.type === 'Convolver' && this.buffersNaTaxa([1, 2, 4]).length) sets.push([id, 'buffer', r.um(this.buffersNaTaxa([1, 2, 4]))]);
        else if (PARAMS[d.type]) {
          const ps = Object.keys(PARAMS[d.type]);
          const p = r.um(ps);
          // atribuir `value` é um setValueAtTime de agora: não pode cair numa curva
          const curvas = this.curvas[id + '.' + p] || [];
          if (curvas.some(([a, b]) => agora > a - 1e-9 && agora < b + 1e-9)) continue;
          sets.push([id, p, PARAMS[d.type][p](r)]);
          (this.tempos[id + '.' + p] = this.tempos[id + '.' + p] || []).push(agora);
        }
      }
      if (sets.length) ap.set = sets;
    }
    // eventos, alguns no passado
    if (r.chance(0.5)) {
      const alvos = this.parametros(c.nodes).concat(this.parametros(this.novos));
      if (alvos.length) {
        const [id, p] = r.um(alvos);
        const ev = this.eventos(id, p, agora);
        if (ev.length) ap.automation = [{ node: id, param: p, events: ev }];
      }
    }
    return ap;
  }

  novaFonteSusp(nos, agora) {
    const id = this.novaFonte(nos, agora);
    const d = nos[id];
    // às vezes com início já passado
    if (this.r.chance(0.35)) {
      const t = this.r.entre(0, agora);
      if (Array.isArray(d.start)) d.start[0] = t; else d.start = t;
      if (d.stop !== undefined && d.stop < t) delete d.stop;
    }
    return id;
  }
}

function gerarCaso(semente, opcoes) {
  return new Gerador(semente, opcoes).gerar();
}

module.exports = { gerarCaso, prng };
