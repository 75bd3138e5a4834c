#pragma once

// Student's t distribution, which a mean or a slope estimated from the
// values' own scatter follows.

namespace latencylog {

// P(|T| ≥ |t|) for T of Student's t with `df` degrees of freedom.
double StudentTwoSidedP(double t, double df);

// The t with P(|T| ≥ t) = alpha: a two-sided interval's half width in standard errors.
double StudentCriticalValue(double alpha, double df);

}  // namespace latencylog
