#include "plan/chart.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plan/reportparts.h"
#include "plan/utctime.h"

namespace lunecho::plan {
namespace {

// One drawing area: values to the picture's pixels, linearly. Its limits are written into the
// picture (data-*) so that a reader can take the curves' values back.
struct Panel {
  double left, right, top, bottom;
  double xMin, xMax, yMin, yMax;
  double X(double x) const { return left + (x - xMin) / (xMax - xMin) * (right - left); }
  double Y(double y) const { return bottom - (y - yMin) / (yMax - yMin) * (bottom - top); }
};

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  }
  return out;
}

std::string Label(double x, double y, const std::string& text, const char* anchor = "start",
                  const char* cls = "label") {
  return Text("<text class=\"%s\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">", cls, x, y, anchor) +
         Escaped(text) + "</text>\n";
}

// A round step for about `count` ticks over the span.
double TickStep(double span, int count) {
  const double raw = span / count, power = std::pow(10, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw)
      return m * power;
  }
  return 10 * power;
}

std::string Frame(const Panel& p, const std::string& cls, const std::string& yUnit) {
  std::string svg = Text(
      "<g class=\"%s\" data-left=\"%.3f\" data-right=\"%.3f\" data-top=\"%.3f\" "
      "data-bottom=\"%.3f\" data-x-min=\"%.3f\" data-x-max=\"%.3f\" data-y-min=\"%.4f\" "
      "data-y-max=\"%.4f\">\n",
      cls.c_str(), p.left, p.right, p.top, p.bottom, p.xMin, p.xMax, p.yMin, p.yMax);
  svg += Text("<rect class=\"area\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
              p.left, p.top, p.right - p.left, p.bottom - p.top);
  const double step = TickStep(p.yMax - p.yMin, 5);
  for (double y = std::ceil(p.yMin / step) * step; y <= p.yMax + 1e-9; y += step) {
    svg += Text("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", p.left,
                p.Y(y), p.right, p.Y(y));
    svg += Label(p.left - 8, p.Y(y) + 6, Text("%g", Tidy(y, 3)), "end");
  }
  svg += Label(p.left - 8, p.top - 12, yUnit, "end");
  return svg;
}

std::string Polyline(const Panel& p, const std::vector<std::pair<double, double>>& points,
                     const char* cls) {
  std::string svg = Text("<polyline class=\"%s\" points=\"", cls);
  for (std::size_t i = 0; i < points.size(); ++i)
    svg += Text("%s%.3f,%.3f", i ? " " : "", p.X(points[i].first), p.Y(points[i].second));
  return svg + "\"/>\n";
}

void Limits(const std::vector<double>& values, double pad, double& low, double& high) {
  low = *std::min_element(values.begin(), values.end());
  high = *std::max_element(values.begin(), values.end());
  if (high - low < 1e-9) {
    low -= 1;
    high += 1;
  }
  low -= pad * (high - low);
  high += pad * (high - low);
}

}  // namespace

std::string PlanSvg(const Plan& plan) {
  // A narrow picture with large type: a phone shows it at its width, a laptop at its height.
  constexpr double kWidth = 640, kHeight = 840;
  const EchoSet& first = plan.sets.front();
  std::string svg = Text(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" width=\"100%%\" "
      "preserveAspectRatio=\"xMidYMin meet\" font-family=\"sans-serif\" font-size=\"19\">\n",
      kWidth, kHeight);
  svg +=
      "<style>.area{fill:#fbfbfb;stroke:#444;stroke-width:1.5}.grid{stroke:#ccc;stroke-width:1}"
      ".sn{fill:none;stroke:#1f5fbf;stroke-width:3}.sn-field{fill:none;stroke:#888;"
      "stroke-width:2;stroke-dasharray:8 6}.best{fill:#d62728}.el-own{fill:none;stroke:#1f5fbf;"
      "stroke-width:3}.el-dx{fill:none;stroke:#2ca02c;stroke-width:3}.window{stroke:#555;stroke-"
      "width:2}.min-el{stroke:#d62728;"
      "stroke-width:2;stroke-dasharray:10 6}.label{fill:#222}.title{font-size:22px;"
      "font-weight:bold;fill:#111}</style>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

  // The days' echo S/N, the best days marked.
  svg += Label(
      20, 34,
      Text("Echo S/N of data set %d (%.0f MHz) on each day", first.number, first.frequencyMHz),
      "start", "title");
  std::vector<double> sn, field;
  for (std::size_t i = 0; i < plan.days.size(); ++i) {
    sn.push_back(EchoSnWithSkyDb(first, plan.days[i].distanceKm, plan.qso.days[i].sky408K));
    field.push_back(EchoSnDb(first, plan.days[i].distanceKm));
  }
  std::vector<double> all = sn;
  if (plan.qso.skyMap)
    all.insert(all.end(), field.begin(), field.end());
  Panel days{78, kWidth - 18, 70, 330, -0.5, static_cast<double>(plan.days.size()) - 0.5, 0, 0};
  Limits(all, 0.08, days.yMin, days.yMax);
  svg += Frame(days, "days", "dB");
  std::vector<std::pair<double, double>> snPoints, fieldPoints;
  for (std::size_t i = 0; i < sn.size(); ++i) {
    snPoints.emplace_back(static_cast<double>(i), sn[i]);
    fieldPoints.emplace_back(static_cast<double>(i), field[i]);
  }
  if (plan.qso.skyMap)
    svg += Polyline(days, fieldPoints, "sn-field");
  svg += Polyline(days, snPoints, "sn");
  const std::size_t labelEvery = std::max<std::size_t>(1, plan.days.size() / 6);
  for (std::size_t i = 0; i < plan.days.size(); ++i) {
    const MoonDay& day = plan.days[i];
    if (i % labelEvery == 0)
      svg += Label(days.X(static_cast<double>(i)), days.bottom + 26,
                   IsoDate(day.dayStart).substr(5), "middle");
    if (day.best) {
      svg += Text("<circle class=\"best\" cx=\"%.3f\" cy=\"%.3f\" r=\"7\"><title>",
                  days.X(static_cast<double>(i)), days.Y(sn[i])) +
             IsoDate(day.dayStart) + Text(" best, %.2f dB</title></circle>\n", sn[i]);
    }
  }
  svg += "</g>\n";
  svg += Label(20, 388,
               plan.qso.skyMap ? "blue: with the map's sky; dashed: with the Sky"
                               : "blue: with the data set's Sky temperature;");
  svg += Label(
      20, 414,
      plan.qso.skyMap ? "temperature field; red dots: the best days" : "red dots: the best days");

  // The first best day's window (the day itself without a DX station).
  const auto best =
      std::find_if(plan.days.begin(), plan.days.end(), [](const MoonDay& d) { return d.best; });
  if (best != plan.days.end()) {
    const Observer own(plan.station.position);
    const std::optional<Observer> far =
        plan.dx ? std::optional<Observer>(Observer(plan.dx->position)) : std::nullopt;
    double start = best->dayStart, end = best->dayStart + 86400;
    std::vector<double> moments;
    if (far && best->hasWindow) {
      // A window whose start or end lies beyond the plan's view: the day's own hours.
      start = best->windowStart.value_or(best->dayStart);
      end = best->windowEnd.value_or(start + 86400);
      moments = {start, (start + end) / 2, end};
    }
    const double margin = (end - start) / 12;
    for (double t = start - margin; t < end + margin; t += (end - start + 2 * margin) / 240)
      moments.push_back(t);
    moments.push_back(end + margin);
    std::sort(moments.begin(), moments.end());
    std::vector<std::pair<double, double>> ownPoints, farPoints;
    std::vector<double> values = {plan.horizonDeg};
    for (const double t : moments) {
      ownPoints.emplace_back(t, own.ViewAt(t).elevationDeg);
      values.push_back(ownPoints.back().second);
      if (far) {
        farPoints.emplace_back(t, far->ViewAt(t).elevationDeg);
        values.push_back(farPoints.back().second);
      }
    }
    svg += Label(20, 470, "Moon elevation on " + IsoDate(best->dayStart) + " (first best day)",
                 "start", "title");
    std::string where = "blue: " + plan.station.locator;
    if (plan.dx)
      where += "   green: " + plan.dx->locator + (best->hasWindow ? "   | the window" : "");
    svg += Label(20, 498, where);
    Panel el{78, kWidth - 18, 530, 780, moments.front(), moments.back(), 0, 0};
    Limits(values, 0.05, el.yMin, el.yMax);
    svg += Frame(el, "elevation", "deg");
    svg += Text("<line class=\"min-el\" x1=\"%.1f\" y1=\"%.3f\" x2=\"%.1f\" y2=\"%.3f\"/>\n",
                el.left, el.Y(plan.horizonDeg), el.right, el.Y(plan.horizonDeg));
    svg += Label(el.right - 6, el.Y(plan.horizonDeg) - 8, Text("--min-el %g deg", plan.horizonDeg),
                 "end");
    if (far && best->hasWindow) {
      for (const double t : {start, end})
        svg += Text("<line class=\"window\" x1=\"%.3f\" y1=\"%.1f\" x2=\"%.3f\" y2=\"%.1f\"/>\n",
                    el.X(t), el.top, el.X(t), el.bottom);
    }
    svg += Polyline(el, ownPoints, "el-own");
    if (far)
      svg += Polyline(el, farPoints, "el-dx");
    // At most six times along the axis; a window of days is marked by its dates.
    double tick = 1800;
    for (const double hours : {1, 2, 3, 6, 12, 24, 48, 96, 192})
      tick = (el.xMax - el.xMin) / tick > 6 ? hours * 3600 : tick;
    for (double t = std::ceil(el.xMin / tick) * tick; t <= el.xMax; t += tick)
      svg += Label(el.X(t), el.bottom + 26,
                   tick >= 86400 ? IsoDate(t).substr(5) : IsoUtc(t).substr(11, 5), "middle");
    svg += "</g>\n";
    svg += Label(kWidth - 18, 832, "UTC", "end");
  }
  return svg + "</svg>\n";
}

}  // namespace lunecho::plan
