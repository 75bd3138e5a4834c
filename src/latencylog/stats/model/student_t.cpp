/*
 * Gets Student's two-sided tail probability from the regularized incomplete beta function, and the
 * critical value by bisecting that probability, so the accuracy of both rests on the one continued
 * fraction.
 */
#include "latencylog/stats/model/student_t.h"

#include <cmath>
#include <initializer_list>

namespace latencylog {

namespace {

// The regularized incomplete beta function I_x(a, b), by its continued fraction (Lentz's method).
double IncompleteBeta(double x, double a, double b) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // The fraction converges fast only for x below about this point, so larger x uses I_x(a, b) = 1
  // - I_(1-x)(b, a). The mirrored call falls below its own limit and doesn't swap back.
  if (x > (a + 1) / (a + b + 2)) return 1 - IncompleteBeta(1 - x, b, a);
  int sign = 0;
  // lgamma_r writes the sign to a local, not to the shared global signgam.
  const double front = std::exp(::lgamma_r(a + b, &sign) - ::lgamma_r(a, &sign) - ::lgamma_r(b, &sign) +
                                a * std::log(x) + b * std::log1p(-x)) /
                       a;
  constexpr double kTiny = 1e-300;
  double c = 1, d = 1 - (a + b) * x / (a + 1);
  d = 1 / (std::abs(d) < kTiny ? kTiny : d);
  double fraction = d;
  for (int m = 1; m <= 300; ++m) {
    for (const bool odd : {false, true}) {
      const double md = m;
      const double term = odd ? -(a + md) * (a + b + md) * x / ((a + 2 * md) * (a + 2 * md + 1))
                              : md * (b - md) * x / ((a + 2 * md - 1) * (a + 2 * md));
      d = 1 + term * d;
      d = 1 / (std::abs(d) < kTiny ? kTiny : d);
      c = 1 + term / c;
      c = std::abs(c) < kTiny ? kTiny : c;
      fraction *= c * d;
      if (odd && std::abs(c * d - 1) < 1e-15) return front * fraction;
    }
  }
  return front * fraction;
}

}  // namespace

double StudentTwoSidedP(double t, double df) { return IncompleteBeta(df / (df + t * t), df / 2, 0.5); }

double StudentCriticalValue(double alpha, double df) {
  // P falls as t grows: halve the bracket until it is as narrow as a double tells.
  double low = 0, high = 1;
  while (StudentTwoSidedP(high, df) > alpha) high *= 2;
  // With df = 1 and alpha = 0.05, high doubles to 16 and the halving closes in on about 12.706.
  for (int i = 0; i < 200 && high - low > 1e-12 * high; ++i) {
    const double mid = (low + high) / 2;
    (StudentTwoSidedP(mid, df) > alpha ? low : high) = mid;
  }
  return (low + high) / 2;
}

}  // namespace latencylog
