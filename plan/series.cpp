#include "plan/series.h"

#include "plan/qso.h"
#include "plan/reportparts.h"
#include "plan/utctime.h"

namespace lunecho::plan {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

int ForEachSeriesRow(const SeriesPlan& series, const std::function<int(const SeriesRow&)>& row) {
  const double step = series.stepMinutes * 60.0, end = series.from + series.days * 86400.0;
  const Observer* dx = series.dx ? &*series.dx : nullptr;
  for (double t = series.from; t <= end; t += step) {
    SeriesRow next;
    next.link = LinkAt(series.own, dx, t);
    next.skyK = SkyK(series.first, series.sky ? series.sky->BrightnessK(MoonGalactic(series.own, t))
                                              : std::nullopt);
    if (const int stop = row(next); stop != 0)
      return stop;
  }
  return 0;
}

int ChunkedSink::Add(std::string_view text) {
  chunk_ += text;
  return chunk_.size() < kChunkBytes ? 0 : Flush();
}

int ChunkedSink::Flush() {
  const int error = chunk_.empty() ? 0 : sink_(chunk_);
  chunk_.clear();
  return error;
}

int WriteSeriesCsv(const SeriesPlan& series, bool ownAzimuth, bool dxAzimuth,
                   const TextSink& sink) {
  const bool dx = series.dx.has_value();
  const EchoSet& first = series.first;
  ChunkedSink out(sink);
  std::string text = "utc,azimuth_deg,elevation_deg,distance_km,doppler_hz,sky_k";
  if (dx)
    text += ",dx_azimuth_deg,dx_elevation_deg,dx_doppler_at_station_hz,dpol_deg";
  text += "\n";
  if (const int error = out.Add(text); error != 0)
    return error;
  const int error = ForEachSeriesRow(series, [&](const SeriesRow& row) {
    const LinkView& link = row.link;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "," + a temporary.
    text = IsoUtc(link.utc);
    text += ',';
    if (ownAzimuth)
      text += Number(link.own.view.azimuthDeg, 3);
    for (const std::string& field :
         {Number(link.own.view.elevationDeg, 3), Number(link.own.view.distanceKm, 1),
          Number(2 * OneWayDopplerHz(first, link.own.rangeRateKmS), 1), Number(row.skyK, 1)}) {
      text += ',';
      text += field;
    }
    if (dx) {
      text += ',';
      if (dxAzimuth)
        text += Number(link.dx->view.azimuthDeg, 3);
      for (const std::string& field :
           {Number(link.dx->view.elevationDeg, 3), Number(DopplerAtStationHz(first, link), 1),
            Number(link.dpolDeg, 2)}) {
        text += ',';
        text += field;
      }
    }
    text += "\n";
    return out.Add(text);
  });
  return error != 0 ? error : out.Flush();
}

}  // namespace lunecho::plan
