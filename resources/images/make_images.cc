// Draws the installer bundle's images at build time, so that the bundle carries no binary blobs
// in the source tree: "bg" (the window background, 600 x 400) and "product_logo_32" (the
// application icon, 32 x 32). Pure arithmetic on pixels, the same bytes on every build.
//
// Usage: make_installer_images <output folder>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A colour with components from 0 to 1 and straight (not premultiplied) alpha.
struct Color {
  double r, g, b, a = 1.0;
};

Color Mix(const Color& from, const Color& to, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
          from.b + (to.b - from.b) * t, from.a + (to.a - from.a) * t};
}

// |top| laid over |bottom| with |coverage| of |top|'s alpha.
Color Over(const Color& bottom, const Color& top, double coverage) {
  const double a = std::clamp(top.a * coverage, 0.0, 1.0);
  const double out_a = a + bottom.a * (1 - a);
  if (out_a <= 0) return {0, 0, 0, 0};
  auto channel = [&](double t, double b) { return (t * a + b * bottom.a * (1 - a)) / out_a; };
  return {channel(top.r, bottom.r), channel(top.g, bottom.g), channel(top.b, bottom.b), out_a};
}

Color Rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

double Smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The distance from (px, py) to the segment from (ax, ay) to (bx, by).
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

class Image {
 public:
  Image(int width, int height, bool alpha)
      : width_(width), height_(height), alpha_(alpha), pixels_(size_t(width) * height) {}

  int width() const { return width_; }
  int height() const { return height_; }
  Color& at(int x, int y) { return pixels_[size_t(y) * width_ + x]; }

  // Writes the image as an 8-bit PNG; false when the file cannot be written.
  bool WritePng(const std::string& path) const {
    const int channels = alpha_ ? 4 : 3;
    std::vector<unsigned char> raw;
    raw.reserve(size_t(height_) * (1 + width_ * channels));
    std::vector<unsigned char> previous(size_t(width_) * channels, 0), row(previous.size());
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const Color& c = pixels_[size_t(y) * width_ + x];
        const double components[] = {c.r, c.g, c.b, c.a};
        for (int k = 0; k < channels; ++k)
          row[size_t(x) * channels + k] =
              static_cast<unsigned char>(std::lround(std::clamp(components[k], 0.0, 1.0) * 255));
      }
      // The "up" filter: smooth gradients become runs of small numbers that deflate well.
      raw.push_back(2);
      for (size_t i = 0; i < row.size(); ++i)
        raw.push_back(static_cast<unsigned char>(row[i] - previous[i]));
      previous = row;
    }
    uLongf packed_size = compressBound(raw.size());
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), raw.size(), 9) != Z_OK) return false;
    packed.resize(packed_size);

    std::vector<unsigned char> header;
    Put32(&header, width_);
    Put32(&header, height_);
    header.insert(header.end(), {8, static_cast<unsigned char>(alpha_ ? 6 : 2), 0, 0, 0});

    std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Chunk(&file, "IHDR", header);
    Chunk(&file, "IDAT", packed);
    Chunk(&file, "IEND", {});
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written;
  }

 private:
  static void Put32(std::vector<unsigned char>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back((value >> shift) & 0xFF);
  }

  static void Chunk(std::vector<unsigned char>* file, const char* type,
                    const std::vector<unsigned char>& data) {
    Put32(file, static_cast<uint32_t>(data.size()));
    const size_t start = file->size();
    file->insert(file->end(), type, type + 4);
    file->insert(file->end(), data.begin(), data.end());
    Put32(file, static_cast<uint32_t>(
                    crc32(0, file->data() + start, static_cast<uInt>(file->size() - start))));
  }

  int width_, height_;
  bool alpha_;
  std::vector<Color> pixels_;
};

const Color kBrand = Rgb(250, 30, 78);

// A dark night-blue field, lighter towards the top left, with two soft ribbons of the brand
// colour sweeping across the upper half and a few faint discs; the lower half stays calm for
// the texts and buttons that lie on it.
Image Background() {
  Image image(600, 400, false);
  const Color top = Rgb(38, 44, 72), bottom = Rgb(14, 16, 28);
  struct Disc {
    double x, y, radius, strength;
  };
  const Disc discs[] = {{470, 70, 90, 0.035}, {540, 160, 40, 0.03}, {90, 40, 60, 0.025},
                        {360, 20, 28, 0.03}};
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // y counted from the top; the light comes from the upper left.
      const double glow = 1 - std::hypot(x / 600.0, y / 400.0) / std::sqrt(2.0);
      Color c = Mix(bottom, top, 0.35 + 0.65 * glow * glow);
      for (const Disc& d : discs) {
        const double edge = std::hypot(x - d.x, y - d.y) - d.radius;
        c = Over(c, Rgb(255, 255, 255), d.strength * (1 - Smoothstep(-3, 1, edge)));
      }
      // Two ribbons: bands around sine curves, fading out to the right.
      for (int band = 0; band < 2; ++band) {
        const double centre = 150 - 40 * band + 38 * std::sin(x / 95.0 + 1.3 * band) - x * 0.12;
        const double half_width = 14 + 10 * band + 8 * std::sin(x / 60.0);
        const double inside = 1 - Smoothstep(half_width - 2, half_width + 1, std::fabs(y - centre));
        const double fade = 0.22 - 0.08 * band - 0.12 * x / 600.0;
        c = Over(c, Mix(kBrand, Rgb(120, 60, 200), x / 600.0), inside * fade);
      }
      image.at(x, y) = c;
    }
  }
  return image;
}

// A brand-coloured disc with a white "K" of three strokes; 4 x 4 samples a pixel smooth the
// edges.
Image Logo() {
  Image image(32, 32, true);
  constexpr int kSamples = 4;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      Color sum{0, 0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
          Color c{0, 0, 0, 0};
          if (std::hypot(px - 16, py - 16) <= 15.5) {
            c = Mix(Rgb(255, 84, 120), Rgb(200, 16, 60), py / 32.0);
            const double stroke =
                std::min({SegmentDistance(px, py, 11.5, 8, 11.5, 24),
                          SegmentDistance(px, py, 12, 16.5, 21.5, 8),
                          SegmentDistance(px, py, 14.5, 14.5, 22, 24)});
            if (stroke <= 1.8) c = Rgb(255, 255, 255);
          }
          // Premultiplied while summing, so that transparent samples add no colour.
          sum.r += c.r * c.a;
          sum.g += c.g * c.a;
          sum.b += c.b * c.a;
          sum.a += c.a;
        }
      }
      const double n = kSamples * kSamples;
      image.at(x, y) = sum.a > 0 ? Color{sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, sum.a / n}
                                 : Color{0, 0, 0, 0};
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  if (!Background().WritePng(folder + "/bg.png") ||
      !Logo().WritePng(folder + "/product_logo_32.png")) {
    std::fprintf(stderr, "%s: cannot write the images into %s\n", argv[0], folder.c_str());
    return 1;
  }
  return 0;
}
