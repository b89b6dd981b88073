#include "plan/sky.h"

#include <erfa.h>
#include <erfam.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>

namespace lunecho::plan {
namespace {

constexpr double kCmbK = 2.7;
constexpr double kMapMHz = 408;
constexpr double kColdSky408K = 13;
constexpr double kColdSkyIndex = 2.6;
constexpr std::size_t kBlock = 2880;
constexpr std::size_t kCard = 80;
// healpy's and the HEALPix library's mark of a pixel without a value.
constexpr double kUnseen = -1.6375e30;

std::int64_t Modulo(std::int64_t a, std::int64_t n) {
  const std::int64_t r = a % n;
  return r < 0 ? r + n : r;
}

// The bits of v spread to the even places (the NESTED scheme's interleaving of x and y).
std::int64_t SpreadBits(std::int64_t v) {
  std::int64_t out = 0;
  for (int bit = 0; bit < 32; ++bit)
    out |= ((v >> bit) & 1) << (2 * bit);
  return out;
}

// A header's keywords and their values (strings without their quotes and trailing blanks).
using Header = std::map<std::string, std::string>;

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return "";
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Reads the header from `at` (a block's start) up to its END card; returns the offset of the
// block after it, or 0 when the file ends first or a card is not one.
std::size_t ReadHeader(const unsigned char* data, std::size_t size, std::size_t at,
                       Header& header) {
  for (std::size_t card = at; card + kCard <= size; card += kCard) {
    const std::string_view text(reinterpret_cast<const char*>(data + card), kCard);
    for (const char c : text) {
      if (c < 0x20 || c > 0x7e)
        return 0;
    }
    const std::string key = Trimmed(text.substr(0, 8));
    if (key == "END") {
      const std::size_t end = card + kCard;
      return (end + kBlock - 1) / kBlock * kBlock;
    }
    if (text.substr(8, 2) != "= ")
      continue;
    std::string_view value = text.substr(10);
    std::string parsed;
    if (const std::size_t quote = value.find('\'');
        quote != std::string_view::npos && Trimmed(value.substr(0, quote)).empty()) {
      const std::size_t close = value.find('\'', quote + 1);
      parsed = Trimmed(value.substr(
          quote + 1, close == std::string_view::npos ? std::string_view::npos : close - quote - 1));
    } else {
      parsed = Trimmed(value.substr(0, value.find('/')));
    }
    header.emplace(key, parsed);
  }
  return 0;
}

std::optional<std::int64_t> Integer(const Header& header, const std::string& key) {
  const auto found = header.find(key);
  if (found == header.end() || found->second.empty())
    return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(found->second.c_str(), &end, 10);
  if (errno != 0 || *end != '\0')
    return std::nullopt;
  return value;
}

std::optional<double> Real(const Header& header, const std::string& key) {
  const auto found = header.find(key);
  if (found == header.end())
    return std::nullopt;
  std::string text = found->second;
  for (char& c : text)
    c = c == 'D' ? 'E' : c;  // FITS writes a double's exponent with D
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

double SunAngleDeg(const Observer& observer, double utc) {
  double sun[3], sight[3];
  SunFromEarth(utc, sun);
  // The station's offset from the Earth's centre moves the sun by less than 0.003 degrees.
  observer.CelestialSight(utc, utc, sight);
  return eraSepp(sun, sight) * ERFA_DR2D;
}

GalacticPlace MoonGalactic(const Observer& observer, double utc) {
  double sight[3], ra, dec, l, b;
  observer.CelestialSight(utc, utc, sight);
  eraC2s(sight, &ra, &dec);
  eraIcrs2g(eraAnp(ra), dec, &l, &b);
  return {l * ERFA_DR2D, b * ERFA_DR2D};
}

double SkyAtFrequencyK(double t408K, double frequencyMHz) {
  return (t408K - kCmbK) * std::pow(kMapMHz / frequencyMHz, SkySpectralIndex) + kCmbK;
}

double ColdSkyK(double frequencyMHz) {
  return kColdSky408K * std::pow(kMapMHz / frequencyMHz, kColdSkyIndex);
}

double DegradationDb(const EchoSet& set, double skyK, double distanceKm) {
  const double system = set.systemTempK;
  return -10 * std::log10((skyK + system) / (ColdSkyK(set.frequencyMHz) + system)) -
         40 * std::log10(distanceKm / DegradationPerigeeKm);
}

std::int64_t HealpixPixel(std::int64_t nside, bool nested, double theta, double phi) {
  const double z = std::cos(theta), za = std::fabs(z);
  double tt = std::fmod(phi, 2 * M_PI);
  if (tt < 0)
    tt += 2 * M_PI;
  tt *= 2 / M_PI;  // 0 to 4
  if (tt >= 4)
    tt = 0;
  const double n = static_cast<double>(nside);
  if (za <= 2.0 / 3) {
    const double temp1 = n * (0.5 + tt), temp2 = n * z * 0.75;
    const auto jp = static_cast<std::int64_t>(temp1 - temp2);
    const auto jm = static_cast<std::int64_t>(temp1 + temp2);
    if (!nested) {
      const std::int64_t ir = nside + 1 + jp - jm;  // 1 to 2 nside + 1
      const std::int64_t kshift = 1 - (ir & 1);
      const std::int64_t ip = Modulo((jp + jm - nside + kshift + 1) / 2, 4 * nside);
      return 2 * nside * (nside - 1) + (ir - 1) * 4 * nside + ip;
    }
    const std::int64_t ifp = jp / nside, ifm = jm / nside;
    const std::int64_t face = ifp == ifm ? (ifp | 4) : (ifp < ifm ? ifp : ifm + 8);
    const std::int64_t ix = Modulo(jm, nside), iy = nside - Modulo(jp, nside) - 1;
    return face * nside * nside + SpreadBits(ix) + 2 * SpreadBits(iy);
  }
  auto ntt = static_cast<std::int64_t>(tt);
  if (ntt >= 4)
    ntt = 3;
  const double tp = tt - static_cast<double>(ntt);
  const double tmp = n * std::sqrt(3 * (1 - za));
  auto jp = static_cast<std::int64_t>(tp * tmp);
  auto jm = static_cast<std::int64_t>((1 - tp) * tmp);
  if (!nested) {
    const std::int64_t ir = jp + jm + 1;
    const std::int64_t ip = Modulo(static_cast<std::int64_t>(tt * static_cast<double>(ir)), 4 * ir);
    return z > 0 ? 2 * ir * (ir - 1) + ip : 12 * nside * nside - 2 * ir * (ir + 1) + ip;
  }
  jp = std::min(jp, nside - 1);
  jm = std::min(jm, nside - 1);
  const std::int64_t face = z >= 0 ? ntt : ntt + 8;
  const std::int64_t ix = z >= 0 ? nside - jm - 1 : jp;
  const std::int64_t iy = z >= 0 ? nside - jp - 1 : jm;
  return face * nside * nside + SpreadBits(ix) + 2 * SpreadBits(iy);
}

std::optional<SkyMap> SkyMap::Open(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    close(fd);
    return std::nullopt;
  }
  SkyMap map;
  map.size_ = static_cast<std::size_t>(info.st_size);
  void* mapped = map.size_ > 0 ? mmap(nullptr, map.size_, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  close(fd);
  if (mapped == MAP_FAILED) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  map.data_ = static_cast<const unsigned char*>(mapped);

  const auto refuse = [&why](const std::string& reason) {
    why = reason;
    return std::nullopt;
  };
  const std::string notFits = "not a FITS file";
  if (map.size_ < kBlock || std::memcmp(map.data_, "SIMPLE  =", 9) != 0)
    return refuse(notFits);
  Header primary;
  std::size_t at = ReadHeader(map.data_, map.size_, 0, primary);
  if (at == 0)
    return refuse(notFits + " (its header does not end)");
  // A primary array before the table (HEALPix files have none) is stepped over.
  const std::int64_t axes = Integer(primary, "NAXIS").value_or(0);
  if (axes > 0) {
    const std::int64_t bitpix = Integer(primary, "BITPIX").value_or(0);
    if (axes > 999 || (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 &&
                       bitpix != -32 && bitpix != -64))
      return refuse(notFits + " (its primary header is not one)");
    std::size_t bytes = static_cast<std::size_t>(bitpix < 0 ? -bitpix : bitpix) / 8;
    for (int i = 1; i <= axes; ++i) {
      const std::int64_t length = Integer(primary, "NAXIS" + std::to_string(i)).value_or(-1);
      if (length < 0 || (length > 0 && bytes > map.size_ / static_cast<std::size_t>(length)))
        return refuse("no HEALPix table: the file ends within its first array");
      bytes *= static_cast<std::size_t>(length);
    }
    at += (bytes + kBlock - 1) / kBlock * kBlock;
  }
  Header table;
  if (at >= map.size_ || (at = ReadHeader(map.data_, map.size_, at, table)) == 0)
    return refuse(axes > 0 ? "not a HEALPix table: a FITS image, with no table after it"
                           : "no HEALPix table: the file ends after its first header");
  if (table["XTENSION"] != "BINTABLE")
    return refuse("no HEALPix table: its extension is not a binary table");
  if (const auto pixtype = table.find("PIXTYPE");
      pixtype != table.end() && Upper(pixtype->second) != "HEALPIX")
    return refuse("not a HEALPix map (PIXTYPE " + pixtype->second + ")");
  if (const auto scheme = table.find("INDXSCHM");
      scheme != table.end() && Upper(scheme->second) == "EXPLICIT")
    return refuse("a partial HEALPix map (INDXSCHM EXPLICIT); the plan reads whole-sky maps");
  const std::string ordering = Upper(table["ORDERING"]);
  if (ordering != "RING" && ordering != "NESTED")
    return refuse("not a HEALPix map: ORDERING is neither RING nor NESTED");
  map.nested_ = ordering == "NESTED";
  if (const auto coordinates = table.find("COORDSYS"); coordinates != table.end()) {
    const std::string system = Upper(coordinates->second);
    if (system != "G" && system != "GALACTIC")
      return refuse("a map in coordinates " + coordinates->second +
                    "; the plan reads maps in galactic coordinates (COORDSYS G)");
  }
  const std::optional<std::int64_t> nside = Integer(table, "NSIDE");
  if (!nside || *nside < 1 || *nside > (1 << 29) ||
      (map.nested_ && !std::has_single_bit(static_cast<std::uint64_t>(*nside))))
    return refuse("not a HEALPix map: no valid NSIDE");
  map.nside_ = *nside;
  // The first column: a count and a type letter.
  const std::string form = Upper(table["TFORM1"]);
  std::size_t letter = 0;
  while (letter < form.size() && std::isdigit(static_cast<unsigned char>(form[letter])))
    ++letter;
  map.perRow_ = letter == 0 ? 1 : std::strtoll(form.substr(0, letter).c_str(), nullptr, 10);
  map.type_ = letter < form.size() ? form[letter] : '?';
  map.typeBytes_ = map.type_ == 'E' || map.type_ == 'J'   ? 4
                   : map.type_ == 'D' || map.type_ == 'K' ? 8
                   : map.type_ == 'I'                     ? 2
                                                          : 0;
  const std::int64_t pixels = 12 * map.nside_ * map.nside_;
  // Counts beyond the map's pixels are refused before anything is multiplied by them.
  if (map.typeBytes_ == 0 || map.perRow_ < 1 || map.perRow_ > pixels)
    return refuse("a HEALPix table whose first column (TFORM1 " + form + ") holds no numbers");
  const std::optional<std::int64_t> rowBytes = Integer(table, "NAXIS1");
  const std::optional<std::int64_t> rows = Integer(table, "NAXIS2");
  if (!rowBytes || !rows || *rowBytes < map.perRow_ * map.typeBytes_ || *rows < 1 ||
      *rows > pixels || *rows * map.perRow_ != pixels)
    return refuse("not a whole HEALPix map: its table does not hold 12 NSIDE^2 = " +
                  std::to_string(pixels) + " pixels");
  map.rowBytes_ = static_cast<std::size_t>(*rowBytes);
  map.tableStart_ = at;
  if (map.rowBytes_ > map.size_ - at ||
      static_cast<std::size_t>(*rows) > (map.size_ - at) / map.rowBytes_)
    return refuse("cut short: the map's " + std::to_string(*rows) + " rows of " +
                  std::to_string(*rowBytes) + " bytes from byte " + std::to_string(at) +
                  " are not all in the file's " + std::to_string(map.size_));
  map.scale_ = Real(table, "TSCAL1").value_or(1);
  map.zero_ = Real(table, "TZERO1").value_or(0);
  const std::string unit = Upper(table["TUNIT1"]);
  if (unit.rfind("MK", 0) == 0) {
    map.scale_ /= 1000;
    map.zero_ /= 1000;
  } else if (unit.rfind("UK", 0) == 0) {
    map.scale_ /= 1e6;
    map.zero_ /= 1e6;
  } else if (!unit.empty() && unit[0] != 'K') {
    return refuse("a map in " + table["TUNIT1"] + "; the plan reads brightness temperatures in K");
  }
  why.clear();
  return map;
}

SkyMap::SkyMap(SkyMap&& other) noexcept
    : data_(other.data_),
      size_(other.size_),
      tableStart_(other.tableStart_),
      rowBytes_(other.rowBytes_),
      perRow_(other.perRow_),
      type_(other.type_),
      typeBytes_(other.typeBytes_),
      scale_(other.scale_),
      zero_(other.zero_),
      nside_(other.nside_),
      nested_(other.nested_) {
  other.data_ = nullptr;
}

SkyMap::~SkyMap() {
  if (data_ != nullptr)
    munmap(const_cast<unsigned char*>(data_), size_);
}

double SkyMap::PixelK(std::int64_t pixel) const {
  const std::size_t at =
      tableStart_ + static_cast<std::size_t>(pixel / perRow_) * rowBytes_ +
      static_cast<std::size_t>(pixel % perRow_) * static_cast<std::size_t>(typeBytes_);
  std::uint64_t raw = 0;
  for (int i = 0; i < typeBytes_; ++i)
    raw = raw << 8 | data_[at + static_cast<std::size_t>(i)];
  double value = 0;
  switch (type_) {
    case 'E':
      value = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
      break;
    case 'D':
      value = std::bit_cast<double>(raw);
      break;
    case 'J':
      value = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
      break;
    case 'I':
      value = static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
      break;
    default:
      value = static_cast<double>(static_cast<std::int64_t>(raw));
      break;
  }
  if (!std::isfinite(value) || value <= kUnseen * 0.999)
    return NAN;
  return value * scale_ + zero_;
}

std::optional<double> SkyMap::BrightnessK(const GalacticPlace& place) const {
  const double theta = (90 - place.latitudeDeg) * ERFA_DD2R;
  const double k = PixelK(HealpixPixel(nside_, nested_, theta, place.longitudeDeg * ERFA_DD2R));
  if (!std::isfinite(k))
    return std::nullopt;
  return k;
}

}  // namespace lunecho::plan
