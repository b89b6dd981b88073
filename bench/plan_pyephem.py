#!/usr/bin/python3
"""The moon plan's days done by PyEphem, for bench/plan.py to time beside lunecho --plan: for each
UTC day the moon's rise and set (centre, no refraction) at the station and at a DX station, the
culmination at the station with its elevation and distance, and the window both see the moon.

Usage: plan_pyephem.py DAYS"""
import sys

import ephem


def observer(lat, lon):
    o = ephem.Observer()
    o.lat, o.lon = str(lat), str(lon)
    o.pressure = 0
    o.horizon = "0"
    return o


def event(method, body):
    try:
        return method(body, use_center=True)
    except (ephem.AlwaysUpError, ephem.NeverUpError):
        return None


def main():
    days = int(sys.argv[1])
    # JO62QM and FN20, as the plan's bench has them.
    home, dx = observer(52.520833, 13.375), observer(40.5, -75.0)
    moon = ephem.Moon()
    start = ephem.Date("2027/1/14")
    rows = []
    for d in range(days):
        day = ephem.Date(start + d)
        ends = []
        for o in (home, dx):
            o.date = day
            rise = event(o.next_rising, moon)
            o.date = day
            ends.append((rise, event(o.next_setting, moon)))
        home.date = day
        top = home.next_transit(moon)
        home.date = top
        moon.compute(home)
        window = None
        if ends[0][0] and ends[1][0]:
            opened = max(ends[0][0], ends[1][0])
            closes = [t for t in (ends[0][1], ends[1][1]) if t and t > opened]
            window = (opened, min(closes) if closes else None)
        rows.append((ends, top, moon.alt, moon.earth_distance, window))
    print(len(rows))


main()
