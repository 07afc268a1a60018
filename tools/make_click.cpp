// Makes the gauge's click sound: a short mechanical click as a 16-bit PCM
// mono WAV file.
//
// Usage: make_click OUTFILE.wav
//
// The click is a brief burst of noise, for the snap of the key, over two
// damped tones, for the body of the switch ringing out. It rises over a
// fraction of a millisecond, rings down for about 40 ms and ends on silence,
// so starting or cutting it off makes no pop of its own. The peak sits well
// below full scale: nothing clips. The noise comes from a fixed-seed
// generator, so each build writes the same file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kSamples = kRate * 40 / 1000;  // 40 ms
constexpr double kPeak = 0.5 * 32767;        // -6 dB of full scale
constexpr double kPi = 3.14159265358979323846;

std::vector<double> click_shape() {
  std::vector<double> s(kSamples);
  uint32_t seed = 0x2545F491u;
  auto noise = [&seed] {  // uniform in [-1, 1)
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 23) - 1.0;
  };
  const double attack = 0.0004 * kRate;  // 0.4 ms
  const double release = 0.006 * kRate;  // the last 6 ms fade to nothing
  for (int i = 0; i < kSamples; ++i) {
    const double t = double(i) / kRate;
    const double snap = noise() * std::exp(-t / 0.0015);
    const double body = 0.8 * std::sin(2 * kPi * 2900 * t) * std::exp(-t / 0.004) +
                        0.5 * std::sin(2 * kPi * 1150 * t) * std::exp(-t / 0.009);
    double envelope = i < attack ? i / attack : 1.0;
    if (i >= kSamples - release) envelope *= (kSamples - 1 - i) / release;
    s[size_t(i)] = (0.6 * snap + body) * envelope;
  }
  return s;
}

void put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}

void put32(std::string& out, uint32_t v) {
  put16(out, uint16_t(v & 0xFFFF));
  put16(out, uint16_t(v >> 16));
}

std::string wav_file(const std::vector<int16_t>& samples) {
  const uint32_t data_size = uint32_t(samples.size() * 2);
  std::string out = "RIFF";
  put32(out, 4 + 8 + 16 + 8 + data_size);
  out += "WAVE";
  out += "fmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, kRate);
  put32(out, kRate * 2);  // bytes a second
  put16(out, 2);          // bytes a sample frame
  put16(out, 16);         // bits a sample
  out += "data";
  put32(out, data_size);
  for (int16_t s : samples) put16(out, uint16_t(s));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_click OUTFILE.wav\n");
    return 2;
  }
  std::vector<double> shape = click_shape();
  double peak = 0;
  for (double v : shape) peak = std::fmax(peak, std::fabs(v));
  std::vector<int16_t> samples;
  for (double v : shape) samples.push_back(int16_t(std::lround(v / peak * kPeak)));

  const std::string wav = wav_file(samples);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(wav.data(), std::streamsize(wav.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_click: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
