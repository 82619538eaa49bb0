// Fits the strings' dispersion allpass sections to the stiff-string law and
// checks the fit.
//
//   fit_dispersion                 check the engine's current tables
//   fit_dispersion --fit           refit every slot that is not a reference row
//   fit_dispersion --fit --emit F  ... and write the table source to F
//                                  (normally engine/DesignTables.cpp)
//   --detail SLOT                  per-partial errors of one slot
//   --only SLOT, --tolerance CENTS, --trace   fitting controls (default 0.5 cents)
//
// A slot's sections are given as pole frequencies and bandwidths in multiples
// of the string frequency. A loop designed with them (designStringLoop) has
// its first partial exactly at f sqrt(1 + B); this program measures where the
// loop's higher partials fall, from the loop's exact phase response with the
// single-precision coefficients the engine runs, and compares them with
// n f sqrt(1 + B n^2). The band of a slot is the partials up to its highest
// section frequency: above that a loop has no sections left to bend its
// partials and they drift away from the law.
//
// The strings run at 88200 Hz (44.1 kHz hosts) or 96000 Hz (48 kHz hosts),
// and at the host rate from 80 kHz up. The fit minimises the worst error over
// both 88200 and 96000 Hz; the check also reports 192000 Hz and the two ends of
// the A4 range.
//
// Fitting a slot: the starting poles sit where the phase the sections must add
// to a plain delay passes odd multiples of pi, with bandwidths in proportion to
// their spacing; a Levenberg-Marquardt fit with Lawson's reweighting then
// minimises the worst partial error in cents. The highest section is held
// just below the band edge, so the band a row covers can be read off it, and
// every bandwidth is at least one string frequency, so every pole stays well
// inside the unit circle at every rate. The band is widened step by step as
// long as the fit stays within the tolerance. Slots are fitted in runs that
// grow out of the reference rows, each starting also from its neighbour.
// Everything is deterministic: the same tables in give the same tables out.

#include "engine/DesignTables.h"
#include "engine/MathConstants.h"
#include "engine/StringDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace lyrelle;

namespace
{

constexpr int maxSections = 16;

// Rows that are instrument data, not fitted here; they are re-emitted as they are.
constexpr int referenceSlots[] = { 0, 17, 24, 43 };

bool isReferenceSlot (int slot)
{
    return std::find (std::begin (referenceSlots), std::end (referenceSlots), slot) != std::end (referenceSlots);
}

double nominalFrequency (int slot, double a4 = 440.0)
{
    return a4 * std::pow (2.0, (slot + 43 - 69) / 12.0);
}

struct Row
{
    int count = 0;
    std::array<float, maxSections> ratio {};
    std::array<float, maxSections> bandwidth {};

    float maxRatio() const
    {
        float m = 0.0f;
        for (int k = 0; k < count; ++k)
            m = std::max (m, ratio[k]);
        return m;
    }
};

Row tableRow (int slot)
{
    Row row;
    row.count = dispersionSectionCount[slot];
    for (int k = 0; k < maxSections; ++k)
    {
        row.ratio[k] = dispersionRatio[slot][k];
        row.bandwidth[k] = dispersionBandwidth[slot][k];
    }
    return row;
}

// ---------------------------------------------------------------------------
// The loop as the engine runs it.

struct LoopPhase
{
    int delay = 0;
    double apCoef = 0.0;
    int sections = 0;
    double a1[maxSections] {};
    double a2[maxSections] {};
    double lossA1 = 0.0;
    int refused = 0;

    // Total phase lag of one trip round the loop at w (radians per sample)
    // and its derivative, the loop's group delay; every term is continuous in
    // w, so no unwrapping is needed.
    double lag (double w, double* slope = nullptr) const
    {
        const double c = std::cos (w), s = std::sin (w);
        const double c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);
        double total = w * delay;
        double d = delay;

        // fractional allpass (c + z^-1) / (1 + c z^-1)
        total += w - 2.0 * std::atan2 (apCoef * s, 1.0 + apCoef * c);
        d += 1.0 - 2.0 * (apCoef * c + apCoef * apCoef) / (1.0 + 2.0 * apCoef * c + apCoef * apCoef);

        // sections: lag = 2w + 2 arg(1 + a1 e^-jw + a2 e^-2jw)
        for (int k = 0; k < sections; ++k)
        {
            const double re = 1.0 + a1[k] * c + a2[k] * c2;
            const double im = -a1[k] * s - a2[k] * s2;
            const double dre = -a1[k] * s - 2.0 * a2[k] * s2;
            const double dim = -a1[k] * c - 2.0 * a2[k] * c2;
            total += 2.0 * w + 2.0 * std::atan2 (im, re);
            d += 2.0 + 2.0 * (re * dim - im * dre) / (re * re + im * im);
        }

        // loss filter b0 / (1 + v z^-1)
        total += std::atan2 (-lossA1 * s, 1.0 + lossA1 * c);
        d += (-lossA1 * c - lossA1 * lossA1) / (1.0 + 2.0 * lossA1 * c + lossA1 * lossA1);

        if (slope != nullptr)
            *slope = d;
        return total;
    }

    // The frequency (radians per sample) at which the loop's lag is 2 pi n:
    // safeguarded Newton from a guess. At most `steps` Newton steps.
    double partial (int n, double guess, int steps = 100) const
    {
        const double target = twoPi * n;
        double lo = 0.0, hi = 3.14159;
        if (lag (hi) < target)
            return NAN;
        double w = std::clamp (guess, 1e-9, hi);
        for (int iter = 0; iter < steps; ++iter)
        {
            double slope = 0.0;
            const double value = lag (w, &slope) - target;
            if (value < 0.0)
                lo = w;
            else
                hi = w;
            if (std::abs (value) < 1e-13 * target || hi - lo < 1e-15)
                break;
            double next = w - value / slope;
            if (! (next > lo && next < hi))
                next = 0.5 * (lo + hi);
            w = next;
        }
        return w;
    }
};

LoopPhase designedLoop (const Row& row, int slot, double f, double fs, StringDesign* designOut = nullptr)
{
    const DispersionSections poles = dispersionPoles (row.count, row.ratio.data(), row.bandwidth.data(), f, fs);
    StringDesign design;
    designStringLoop (design, poles, f, stringInharmonicity[slot], 0.9, 2.0, fs);

    LoopPhase loop;
    loop.delay = design.intDelay;
    loop.apCoef = design.apCoef;
    loop.sections = design.sections.count;
    loop.refused = poles.count - design.sections.count;
    for (int k = 0; k < design.sections.count; ++k)
    {
        // Exactly the engine's coefficients.
        const float r = design.sections.radius[k];
        loop.a1[k] = static_cast<float> (-2.0 * static_cast<double> (r) * std::cos (static_cast<double> (design.sections.angle[k])));
        loop.a2[k] = r * r;
    }
    loop.lossA1 = design.lossA1;
    if (designOut != nullptr)
        *designOut = design;
    return loop;
}

double lawRatio (int n, double B)
{
    return n * std::sqrt (1.0 + B * n * n);
}

// Highest partial whose frequency lies at or below `edge` multiples of f.
int partialsBelow (double edge, double B)
{
    int n = 1;
    while (lawRatio (n + 1, B) <= edge)
        ++n;
    return n;
}

struct Measurement
{
    int partials = 0;   // band: partials 1 .. partials
    double worst = 0.0; // worst |error| in cents
    int worstPartial = 1;
    int refused = 0; // sections left out of the design
    std::vector<double> cents;
};

Measurement measure (const Row& row, int slot, double fs, double a4 = 440.0, double edgeRatio = -1.0)
{
    const double f = nominalFrequency (slot, a4);
    const double B = stringInharmonicity[slot];
    const LoopPhase loop = designedLoop (row, slot, f, fs);

    Measurement m;
    m.refused = loop.refused;
    const double edge = edgeRatio > 0.0 ? edgeRatio : row.maxRatio();
    m.partials = std::max (1, partialsBelow (std::min (edge, 0.45 * fs / f), B));
    m.cents.resize (static_cast<std::size_t> (m.partials) + 1, 0.0);
    for (int n = 1; n <= m.partials; ++n)
    {
        const double wLaw = twoPi * f * lawRatio (n, B) / fs;
        const double w = loop.partial (n, wLaw);
        const double cents = std::isfinite (w) ? 1200.0 * std::log2 (w / wLaw) : 1.0e9;
        m.cents[static_cast<std::size_t> (n)] = cents;
        if (std::abs (cents) > m.worst)
        {
            m.worst = std::abs (cents);
            m.worstPartial = n;
        }
    }
    return m;
}

// ---------------------------------------------------------------------------
// Fitting.

constexpr double fitRates[] = { 88200.0, 96000.0 };
bool traceFit = false;               // --trace: print every band the widening search tries
constexpr double minBandwidth = 1.0; // keeps every pole well inside the unit circle
constexpr double maxBandwidth = 80.0;

struct Problem
{
    int slot = 0;
    int count = 0;
    double B = 0.0;
    double f = 0.0;
    double edge = 0.0; // fitted band: partials up to this multiple of f
    int partials = 0;
    double ratioLo = 0.3, ratioHi = 0.0;
    double topLo = 0.0; // the last section is held near the band edge
};

double squash (double x, double lo, double hi)
{
    return lo + (hi - lo) / (1.0 + std::exp (-x));
}

double unsquash (double v, double lo, double hi)
{
    const double t = std::clamp ((v - lo) / (hi - lo), 1e-9, 1.0 - 1e-9);
    return std::log (t / (1.0 - t));
}

// Allpass sections commute: order them by frequency so the last is the highest.
Row sortedByRatio (const Row& row)
{
    std::array<int, maxSections> order {};
    for (int k = 0; k < row.count; ++k)
        order[k] = k;
    std::sort (order.begin(), order.begin() + row.count, [&] (int a, int b) { return row.ratio[a] < row.ratio[b]; });
    Row out = row;
    for (int k = 0; k < row.count; ++k)
    {
        out.ratio[k] = row.ratio[order[k]];
        out.bandwidth[k] = row.bandwidth[order[k]];
    }
    return out;
}

Row rowFromParams (const Problem& pr, const std::vector<double>& x)
{
    Row row;
    row.count = pr.count;
    for (int k = 0; k < pr.count; ++k)
    {
        row.ratio[k] = static_cast<float> (squash (x[2 * k], k + 1 == pr.count ? pr.topLo : pr.ratioLo, pr.ratioHi));
        row.bandwidth[k] = static_cast<float> (std::exp (squash (x[2 * k + 1], std::log (minBandwidth), std::log (maxBandwidth))));
    }
    return row;
}

std::vector<double> paramsFromRow (const Problem& pr, const Row& row)
{
    std::vector<double> x (2 * static_cast<std::size_t> (pr.count));
    for (int k = 0; k < pr.count; ++k)
    {
        x[2 * k] = unsquash (row.ratio[k], k + 1 == pr.count ? pr.topLo : pr.ratioLo, pr.ratioHi);
        x[2 * k + 1] = unsquash (std::log (row.bandwidth[k]), std::log (minBandwidth), std::log (maxBandwidth));
    }
    return x;
}

// Cents errors of partials 2 .. partials at every fit rate (partial 1 is
// exact by design), from a few Newton steps on the loop's phase.
std::vector<double> residuals (const Problem& pr, const Row& row)
{
    std::vector<double> out;
    out.reserve (static_cast<std::size_t> (pr.partials) * 2);
    for (double fs : fitRates)
    {
        const LoopPhase loop = designedLoop (row, pr.slot, pr.f, fs);
        for (int n = 2; n <= pr.partials; ++n)
        {
            const double wLaw = twoPi * pr.f * lawRatio (n, pr.B) / fs;
            const double w = loop.partial (n, wLaw, 3);
            out.push_back (std::isfinite (w) ? 1200.0 * std::log2 (w / wLaw) : 1000.0);
        }
    }
    return out;
}

double worstOf (const std::vector<double>& r)
{
    double m = 0.0;
    for (double v : r)
        m = std::max (m, std::abs (v));
    return m;
}

// Solves (A + mu diag(A)) d = g for the symmetric positive matrix A.
bool solveDamped (std::vector<double> a, std::vector<double> g, int n, double mu, std::vector<double>& d)
{
    for (int i = 0; i < n; ++i)
        a[i * n + i] += mu * std::max (a[i * n + i], 1e-12);
    // Cholesky.
    for (int j = 0; j < n; ++j)
    {
        double s = a[j * n + j];
        for (int k = 0; k < j; ++k)
            s -= a[j * n + k] * a[j * n + k];
        if (! (s > 0.0))
            return false;
        a[j * n + j] = std::sqrt (s);
        for (int i = j + 1; i < n; ++i)
        {
            double t = a[i * n + j];
            for (int k = 0; k < j; ++k)
                t -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = t / a[j * n + j];
        }
    }
    for (int i = 0; i < n; ++i)
    {
        double t = g[i];
        for (int k = 0; k < i; ++k)
            t -= a[i * n + k] * g[k];
        g[i] = t / a[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i)
    {
        double t = g[i];
        for (int k = i + 1; k < n; ++k)
            t -= a[k * n + i] * g[k];
        g[i] = t / a[i * n + i];
    }
    d = g;
    return true;
}

// Weighted Levenberg-Marquardt; the weights follow Lawson's rule, which turns
// the least-squares fit into a minimax one.
Row refine (const Problem& pr, const Row& start, int rounds)
{
    std::vector<double> x = paramsFromRow (pr, start);
    const int np = static_cast<int> (x.size());
    std::vector<double> r = residuals (pr, rowFromParams (pr, x));
    const int nr = static_cast<int> (r.size());
    std::vector<double> weight (static_cast<std::size_t> (nr), 1.0 / nr);

    std::vector<double> bestX = x;
    double bestWorst = worstOf (r);

    auto cost = [&] (const std::vector<double>& res) {
        double c = 0.0;
        for (int i = 0; i < nr; ++i)
            c += weight[i] * res[i] * res[i];
        return c;
    };

    double mu = 1e-2;
    for (int round = 0; round < rounds; ++round)
    {
        // Jacobian by central differences.
        std::vector<double> jac (static_cast<std::size_t> (nr) * np);
        for (int p = 0; p < np; ++p)
        {
            std::vector<double> xp = x, xm = x;
            const double h = 1e-4;
            xp[p] += h;
            xm[p] -= h;
            const std::vector<double> rp = residuals (pr, rowFromParams (pr, xp));
            const std::vector<double> rm = residuals (pr, rowFromParams (pr, xm));
            for (int i = 0; i < nr; ++i)
                jac[static_cast<std::size_t> (i) * np + p] = (rp[i] - rm[i]) / (2.0 * h);
        }

        std::vector<double> a (static_cast<std::size_t> (np) * np, 0.0), g (static_cast<std::size_t> (np), 0.0);
        for (int i = 0; i < nr; ++i)
        {
            const double* row = &jac[static_cast<std::size_t> (i) * np];
            for (int p = 0; p < np; ++p)
            {
                g[p] -= weight[i] * row[p] * r[i];
                for (int q = 0; q <= p; ++q)
                    a[p * np + q] += weight[i] * row[p] * row[q];
            }
        }
        for (int p = 0; p < np; ++p)
            for (int q = p + 1; q < np; ++q)
                a[p * np + q] = a[q * np + p];

        const double before = cost (r);
        bool improved = false;
        for (int attempt = 0; attempt < 12 && ! improved; ++attempt)
        {
            std::vector<double> d;
            if (solveDamped (a, g, np, mu, d))
            {
                std::vector<double> xn = x;
                for (int p = 0; p < np; ++p)
                    xn[p] += d[p];
                const std::vector<double> rn = residuals (pr, rowFromParams (pr, xn));
                if (cost (rn) < before)
                {
                    x = xn;
                    r = rn;
                    mu = std::max (mu * 0.3, 1e-9);
                    improved = true;
                    break;
                }
            }
            mu *= 10.0;
        }

        const double worst = worstOf (r);
        if (worst < bestWorst)
        {
            bestWorst = worst;
            bestX = x;
        }

        // Lawson: lean on the partials that are furthest off.
        double sum = 0.0;
        for (int i = 0; i < nr; ++i)
        {
            weight[i] *= std::abs (r[i]) + 1e-6 * worst;
            sum += weight[i];
        }
        for (double& w : weight)
            w /= sum;

        if (! improved && mu > 1e8)
            mu = 1e-2;
    }
    return rowFromParams (pr, bestX);
}

// Starting point: pole frequencies where the phase the sections must supply
// passes odd multiples of pi, bandwidths in proportion to their spacing.
Row initialGuess (const Problem& pr)
{
    const int m = pr.count;
    auto harmonicNumber = [&] (double ratio) {
        // inverse of n sqrt(1 + B n^2) = ratio
        const double n2 = (std::sqrt (1.0 + 4.0 * pr.B * ratio * ratio) - 1.0) / (2.0 * pr.B);
        return std::sqrt (n2);
    };
    const double top = pr.edge * 0.97;
    const double slope = (harmonicNumber (top) - (m - 0.5)) / top;

    std::vector<double> centres (static_cast<std::size_t> (m));
    for (int k = 0; k < m; ++k)
    {
        const double target = k + 0.5;
        double lo = 0.0, hi = top;
        for (int it = 0; it < 80; ++it)
        {
            const double mid = 0.5 * (lo + hi);
            if (harmonicNumber (mid) - slope * mid < target)
                lo = mid;
            else
                hi = mid;
        }
        centres[k] = 0.5 * (lo + hi);
    }

    Row row;
    row.count = m;
    for (int k = 0; k < m; ++k)
    {
        const double below = k > 0 ? centres[k - 1] : 0.0;
        const double above = k + 1 < m ? centres[k + 1] : 2.0 * centres[k] - below;
        const double lowest = k + 1 == m ? pr.topLo : pr.ratioLo;
        row.ratio[k] = static_cast<float> (std::clamp (centres[k], lowest * 1.001, pr.ratioHi * 0.999));
        row.bandwidth[k] = static_cast<float> (std::clamp (1.2 * (above - below), minBandwidth * 1.01, maxBandwidth * 0.99));
    }
    return row;
}

struct FitResult
{
    Row row;
    double edge = 0.0;
    double worst = 0.0; // over the fit rates and the row's own band
};

// Judged over the band the fit aimed at, or the row's own band if that is
// wider: a row whose sections all slid down would otherwise look perfect.
double worstOverFitRates (const Row& row, int slot, double edge)
{
    double worst = 0.0;
    for (double fs : fitRates)
        worst = std::max (worst, measure (row, slot, fs, 440.0, std::max (edge, static_cast<double> (row.maxRatio()))).worst);
    return worst;
}

FitResult fitAtEdge (int slot, double edge, const Row* start)
{
    Problem pr;
    pr.slot = slot;
    pr.count = dispersionSectionCount[slot];
    pr.B = stringInharmonicity[slot];
    pr.f = nominalFrequency (slot);
    pr.edge = edge;
    // Fit a little past the edge so the top section cannot drift above the
    // fitted band unchecked.
    pr.partials = partialsBelow (edge * 1.04, pr.B);
    pr.ratioHi = edge;
    pr.ratioLo = 0.3;
    pr.topLo = 0.95 * edge;

    Row row = start != nullptr ? sortedByRatio (*start) : initialGuess (pr);
    // Hold the highest section at the edge, so that the band a row covers
    // can be read off its highest section frequency.
    row.ratio[row.count - 1] = static_cast<float> (std::clamp (static_cast<double> (row.ratio[row.count - 1]),
                                                               pr.topLo * 1.001, pr.ratioHi * 0.999));
    row = refine (pr, row, 60);

    FitResult result;
    result.row = row;
    result.edge = edge;
    result.worst = worstOverFitRates (row, slot, edge);
    return result;
}

Row stretched (const Row& row, double factor)
{
    Row out = row;
    for (int k = 0; k < row.count; ++k)
    {
        out.ratio[k] = static_cast<float> (row.ratio[k] * factor * 0.999);
        out.bandwidth[k] = static_cast<float> (std::clamp (row.bandwidth[k] * factor, minBandwidth * 1.01, maxBandwidth * 0.99));
    }
    return out;
}

// Widest band (highest top section) whose fit stays within `tolerance` cents,
// found by widening the band step by step. Each step starts from the previous
// step's solution, stretched, from a fresh guess and, when the neighbouring
// slot has as many sections, from its row stretched to the same band.
FitResult fitSlot (int slot, double tolerance, const Row* neighbour)
{
    const int m = dispersionSectionCount[slot];
    const bool useNeighbour = neighbour != nullptr && neighbour->count == m;

    auto bestAt = [&] (double edge, const Row* warm) {
        FitResult result = fitAtEdge (slot, edge, nullptr);
        const Row* starts[] = { warm, nullptr };
        Row fromNeighbour;
        if (useNeighbour)
        {
            fromNeighbour = stretched (*neighbour, edge / neighbour->maxRatio());
            starts[1] = &fromNeighbour;
        }
        for (const Row* start : starts)
        {
            if (start == nullptr)
                continue;
            const FitResult trial = fitAtEdge (slot, edge, start);
            if (trial.worst < result.worst)
                result = trial;
        }
        return result;
    };

    double edge = useNeighbour ? neighbour->maxRatio() * 0.85 : 2.0 * m + 2.0;
    FitResult current = bestAt (edge, nullptr);
    while (current.worst > tolerance && edge > 3.0)
    {
        edge *= 0.9;
        current = bestAt (edge, nullptr);
    }
    FitResult best = current;

    for (int failures = 0; failures < 4;)
    {
        const double next = edge * 1.04;
        const Row warm = stretched (current.row, next / edge);
        current = bestAt (next, &warm);
        if (traceFit)
            std::fprintf (stderr, "  edge %.2f worst %.3f top %.2f\n", next, current.worst, static_cast<double> (current.row.maxRatio()));
        edge = next;
        if (current.worst <= tolerance)
        {
            best = current;
            failures = 0;
        }
        else
        {
            ++failures;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Output.

std::string shortest (float v)
{
    char buf[64];
    for (int precision = 1; precision <= 9; ++precision)
    {
        std::snprintf (buf, sizeof buf, "%.*g", precision, static_cast<double> (v));
        if (std::strtof (buf, nullptr) == v)
            break;
    }
    std::string s = buf;
    if (s.find_first_of (".e") == std::string::npos)
        s += ".0";
    return s + "f";
}

std::string shortestDouble (double v)
{
    char buf[64];
    for (int precision = 1; precision <= 17; ++precision)
    {
        std::snprintf (buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod (buf, nullptr) == v)
            break;
    }
    return buf;
}

bool emitTables (const char* path, const std::array<Row, designSlotCount>& rows)
{
    FILE* out = std::fopen (path, "w");
    if (out == nullptr)
        return false;

    std::fprintf (out, "// Generated by tools/fit_dispersion (--fit --emit); do not edit the fitted\n"
                       "// rows by hand. Inharmonicity, section counts and rows 0, 17, 24 and 43 are\n"
                       "// instrument data that the program carries through unchanged.\n"
                       "#include \"engine/DesignTables.h\"\n\nnamespace lyrelle\n{\n\n");

    std::fprintf (out, "const double stringInharmonicity[designSlotCount] = {\n");
    for (int s = 0; s < designSlotCount; ++s)
        std::fprintf (out, "    %s, // %d: note %d\n", shortestDouble (stringInharmonicity[s]).c_str(), s, s + 43);
    std::fprintf (out, "};\n\nconst std::int32_t dispersionSectionCount[designSlotCount] = {\n");
    for (int s = 0; s < designSlotCount; s += 11)
    {
        std::fprintf (out, "   ");
        for (int k = s; k < s + 11; ++k)
            std::fprintf (out, " %d,", static_cast<int> (dispersionSectionCount[k]));
        std::fprintf (out, "\n");
    }
    std::fprintf (out, "};\n\n");

    for (int which = 0; which < 2; ++which)
    {
        std::fprintf (out, "const float %s[designSlotCount][16] = {\n", which == 0 ? "dispersionRatio" : "dispersionBandwidth");
        for (int s = 0; s < designSlotCount; ++s)
        {
            std::fprintf (out, "    { ");
            for (int k = 0; k < maxSections; ++k)
            {
                const float v = k < rows[s].count ? (which == 0 ? rows[s].ratio[k] : rows[s].bandwidth[k]) : 0.0f;
                std::fprintf (out, "%s%s", k > 0 ? ", " : "", shortest (v).c_str());
            }
            std::fprintf (out, " }, // %d: note %d\n", s, s + 43);
        }
        std::fprintf (out, "};\n\n");
    }
    std::fprintf (out, "} // namespace lyrelle\n");
    return std::fclose (out) == 0;
}

// Prints the per-slot table; returns false when a slot misses 2 cents at the
// engine's usual internal rates or a section would be refused by the design.
bool printReport (const std::array<Row, designSlotCount>& rows)
{
    bool good = true;
    std::printf ("Worst partial error in cents against n f sqrt(1 + B n^2), band = partials up to the\n"
                 "highest section frequency, A4 = 440 Hz equal temperament, decay 1.\n\n");
    std::printf ("slot note   f(Hz) sections  band: partials, top kHz |  88200   96000  192000 | A4 415  A4 466 (96000) | refused\n");
    double overall = 0.0;
    for (int s = 0; s < designSlotCount; ++s)
    {
        const Row& row = rows[s];
        const Measurement m88 = measure (row, s, 88200.0);
        const Measurement m96 = measure (row, s, 96000.0);
        const Measurement m192 = measure (row, s, 192000.0);
        const Measurement low = measure (row, s, 96000.0, 415.0);
        const Measurement high = measure (row, s, 96000.0, 466.0);
        const double f = nominalFrequency (s);
        overall = std::max ({ overall, m88.worst, m96.worst });
        if (m88.worst > 2.0 || m96.worst > 2.0 || m88.refused + m96.refused + m192.refused > 0)
            good = false;
        std::printf ("%4d %4d %7.1f %8d  %14d %6.2f%s | %6.3f  %6.3f  %6.3f | %6.3f  %6.3f          | %d\n", s, s + 43, f,
                     row.count, m96.partials, f * row.maxRatio() / 1000.0, isReferenceSlot (s) ? " ref" : "    ",
                     m88.worst, m96.worst, m192.worst, low.worst, high.worst, m88.refused + m96.refused + m192.refused);
    }
    std::printf ("\nworst over all slots at 88200 and 96000 Hz: %.3f cents\n", overall);
    return good;
}

void printDetail (const Row& row, int slot)
{
    const Measurement m = measure (row, slot, 96000.0);
    const Measurement m88 = measure (row, slot, 88200.0);
    std::printf ("slot %d: %d sections\n  ratio:", slot, row.count);
    for (int k = 0; k < row.count; ++k)
        std::printf (" %g", static_cast<double> (row.ratio[k]));
    std::printf ("\n  bandwidth:");
    for (int k = 0; k < row.count; ++k)
        std::printf (" %g", static_cast<double> (row.bandwidth[k]));
    std::printf ("\n  partial: cents at 96000, 88200\n");
    for (int n = 1; n <= m.partials; ++n)
        std::printf ("  %3d %8.3f %8.3f\n", n, m.cents[n], n <= m88.partials ? m88.cents[n] : 0.0);
}

} // namespace

int main (int argc, char** argv)
{
    bool fit = false;
    const char* emitPath = nullptr;
    int detailSlot = -1;
    int onlySlot = -1;
    double tolerance = 0.5;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--fit") == 0)
            fit = true;
        else if (std::strcmp (argv[i], "--emit") == 0 && i + 1 < argc)
            emitPath = argv[++i];
        else if (std::strcmp (argv[i], "--detail") == 0 && i + 1 < argc)
            detailSlot = std::atoi (argv[++i]);
        else if (std::strcmp (argv[i], "--trace") == 0)
            traceFit = true;
        else if (std::strcmp (argv[i], "--only") == 0 && i + 1 < argc)
            onlySlot = std::atoi (argv[++i]);
        else if (std::strcmp (argv[i], "--tolerance") == 0 && i + 1 < argc)
            tolerance = std::atof (argv[++i]);
        else
        {
            std::fprintf (stderr, "usage: %s [--fit [--only SLOT] [--tolerance CENTS] [--trace]] [--emit PATH] [--detail SLOT]\n", argv[0]);
            return 2;
        }
    }

    std::array<Row, designSlotCount> rows;
    for (int s = 0; s < designSlotCount; ++s)
        rows[s] = tableRow (s);

    if (fit)
    {
        // Each run of slots grows out of a reference row: the bass from slot 0
        // upwards, the treble from 17 and 24 upwards and from 43 downwards.
        std::vector<std::pair<int, int>> order; // (slot, neighbour)
        for (int s = 1; s <= 16; ++s)
            order.emplace_back (s, s - 1);
        for (int s = 18; s <= 23; ++s)
            order.emplace_back (s, s - 1);
        for (int s = 25; s <= 29; ++s)
            order.emplace_back (s, s - 1);
        for (int s = 42; s >= 30; --s)
            order.emplace_back (s, s + 1);

        for (const auto& [s, neighbour] : order)
        {
            if (onlySlot >= 0 && s != onlySlot)
                continue;
            const FitResult result = fitSlot (s, tolerance, &rows[neighbour]);
            rows[s] = result.row;
            std::fprintf (stderr, "slot %2d: %2d sections, band to %.1f f, worst %.3f cents\n", s, result.row.count,
                          static_cast<double> (result.row.maxRatio()), result.worst);
        }
    }

    bool good = true;
    if (detailSlot >= 0 && detailSlot < designSlotCount)
        printDetail (rows[detailSlot], detailSlot);
    else
        good = printReport (rows);

    if (emitPath != nullptr && ! emitTables (emitPath, rows))
    {
        std::fprintf (stderr, "could not write %s\n", emitPath);
        return 1;
    }
    return good ? 0 : 1;
}
