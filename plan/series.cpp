#include "plan/series.h"

#include "plan/qso.h"
#include "plan/reportparts.h"
#include "plan/utctime.h"

namespace lunecho::plan {

std::vector<SeriesRow> MakeSeries(const Observer& own, const Observer* dx, double from, int days,
                                  int stepMinutes, const EchoSet& first, const SkyMap* sky) {
  std::vector<SeriesRow> rows;
  const double step = stepMinutes * 60.0, end = from + days * 86400.0;
  for (double t = from; t <= end; t += step) {
    SeriesRow row;
    row.link = LinkAt(own, dx, t);
    row.skyK = SkyK(first, sky ? sky->BrightnessK(MoonGalactic(own, t)) : std::nullopt);
    rows.push_back(row);
  }
  return rows;
}

std::string SeriesCsv(const std::vector<SeriesRow>& rows, const EchoSet& first, bool dx,
                      bool ownAzimuth, bool dxAzimuth) {
  std::string text = "utc,azimuth_deg,elevation_deg,distance_km,doppler_hz,sky_k";
  if (dx)
    text += ",dx_azimuth_deg,dx_elevation_deg,dx_doppler_at_station_hz,dpol_deg";
  text += "\n";
  for (const SeriesRow& row : rows) {
    const LinkView& link = row.link;
    text += IsoUtc(link.utc) + "," +
            (ownAzimuth ? Number(link.own.view.azimuthDeg, 3) : std::string()) + "," +
            Number(link.own.view.elevationDeg, 3) + "," + Number(link.own.view.distanceKm, 1) +
            "," + Number(2 * OneWayDopplerHz(first, link.own.rangeRateKmS), 1) + "," +
            Number(row.skyK, 1);
    if (dx)
      text += "," + (dxAzimuth ? Number(link.dx->view.azimuthDeg, 3) : std::string()) + "," +
              Number(link.dx->view.elevationDeg, 3) + "," +
              Number(DopplerAtStationHz(first, link), 1) + "," + Number(link.dpolDeg, 2);
    text += "\n";
  }
  return text;
}

}  // namespace lunecho::plan
