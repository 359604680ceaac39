#!/usr/bin/env python3
"""scikit-learn's LogisticRegression (lbfgs, multinomial) at vorel's multiclass
objective, beside figures of a vorel run:

  sklearn_logreg.py NAME FILE [-fvals] [-lambda L] [-gap G] [-runs R]
      [-maxiter N] -vorel-star W.f32 -vorel W.f32 MAXI TRAIN_SECONDS S1,S2,...

W.f32 are vorel weights as bench_bfgs_gap -dump writes them (float32,
class-major, slot 0 the bias, then the feature ids in order of first
appearance). Every objective, vorel's too, is computed here the one way:
L = sum log p(y|x) - lambda/2 |w|^2 over the training part, in float64.

Two fits: the peer at vorel's objective, a column of ones standing for the
bias with fit_intercept=False, so that it is in the prior as vorel's is; and
the usual fit_intercept=True, whose intercept lbfgs leaves out of the penalty,
reported for the objective difference that makes. One search fit each, to
scipy's own stop, gives L after every iteration; the smallest max_iter within
a relative gap G of the best of either program is then timed from scratch
(median of R, the fit alone; run with one thread)."""
import gzip
import sys
import time
import warnings

import numpy as np
import scipy.optimize
import scipy.sparse as sp
from scipy.special import logsumexp
from sklearn.linear_model import LogisticRegression


def load_train(path, fvals):
    """The training part as CSR (repeated names add up, as in vorel's dot
    products) and its labels, column j being the vorel id j + 1."""
    opener = gzip.open if path.endswith(".gz") else open
    vocab, labels, ind, val, ptr = {}, [], [], [], [0]
    with opener(path, "rt") as f:
        for line in f:
            t = line.split()
            if not t:
                continue
            if t[0] == "TEST":
                break
            labels.append(int(t[0]))
            if fvals:
                for i in range(1, len(t) - 1, 2):
                    ind.append(vocab.setdefault(t[i], len(vocab)))
                    val.append(float(t[i + 1]))
            else:
                for name in t[1:]:
                    ind.append(vocab.setdefault(name, len(vocab)))
                val.extend([1.0] * (len(t) - 1))
            ptr.append(len(ind))
    x = sp.csr_matrix((np.array(val), np.array(ind), np.array(ptr)), shape=(len(labels), len(vocab)))
    x.sum_duplicates()
    return x, np.array(labels)


def objective(x, y, coef, bias, lam, bias_in_prior=True):
    s = x @ coef.T + bias
    ll = s[np.arange(len(y)), y] - logsumexp(s, axis=1)
    prior = (coef * coef).sum() + ((bias * bias).sum() if bias_in_prior else 0.0)
    return ll.sum() - lam / 2.0 * prior


def vorel_objective(path, x, y, k, lam):
    w = np.fromfile(path, dtype=np.float32).astype(np.float64).reshape(k, -1)
    # Features past the training part's (test only) keep weight 0 but are in the prior.
    return objective(x, y, w[:, 1 : 1 + x.shape[1]], w[:, 0], lam) - lam / 2.0 * (w[:, 1 + x.shape[1] :] ** 2).sum()


def make_model(lam, max_iter, intercept):
    kw = dict(solver="lbfgs", C=1.0 / lam, tol=1e-12, max_iter=max_iter, fit_intercept=intercept)
    if "multi_class" in LogisticRegression().get_params():
        kw["multi_class"] = "multinomial"
    return LogisticRegression(**kw)


def fit(x, y, lam, max_iter, intercept):
    m = make_model(lam, max_iter, intercept)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t0 = time.perf_counter()
        m.fit(x, y)
        sec = time.perf_counter() - t0
    return m, sec


def trajectory(x, y, lam, max_iter, intercept):
    """scikit-learn's own objective after each lbfgs iteration of one fit,
    and the clock then: the value scipy last computed at the accepted point
    (computed afresh if that was elsewhere)."""
    values, clock, last = [], [], {}
    real = scipy.optimize.minimize

    def minimize(fun, x0, *args, **kw):
        def wrapped(w, *a):
            f, g = fun(w, *a)
            last.update(w=w.copy(), f=f, a=a)
            return f, g

        def callback(w):
            f = last["f"] if np.array_equal(w, last["w"]) else fun(w, *last["a"])[0]
            values.append(f)
            clock.append(time.perf_counter())

        kw["callback"] = callback
        return real(wrapped, x0, *args, **kw)

    scipy.optimize.minimize = minimize
    try:
        t0 = time.perf_counter()
        m, _ = fit(x, y, lam, max_iter, intercept)
    finally:
        scipy.optimize.minimize = real
    if not values:
        sys.exit("sklearn_logreg.py: lbfgs was not reached through scipy.optimize.minimize")
    return m, np.array(values), np.array(clock) - t0


def gap(best, v):
    return (best - v) / abs(best)


def main():
    a = sys.argv[1:]
    name, path = a[0], a[1]
    fvals, lam, tol, runs, max_iter = False, 1.0, 1e-4, 3, 3000
    i = 2
    while i < len(a):
        o = a[i]
        if o == "-fvals":
            fvals = True
        elif o == "-lambda":
            lam, i = float(a[i + 1]), i + 1
        elif o == "-gap":
            tol, i = float(a[i + 1]), i + 1
        elif o == "-runs":
            runs, i = int(a[i + 1]), i + 1
        elif o == "-maxiter":
            max_iter, i = int(a[i + 1]), i + 1
        elif o == "-vorel-star":
            star_file, i = a[i + 1], i + 1
        elif o == "-vorel":
            v_file, v_maxi, v_train = a[i + 1], int(a[i + 2]), float(a[i + 3])
            v_runs = [float(s) for s in a[i + 4].split(",")]
            i += 4
        else:
            sys.exit("sklearn_logreg.py: unknown argument " + o)
        i += 1

    x, y = load_train(path, fvals)
    k = int(y.max()) + 1
    if len(np.unique(y)) != k:
        print("  warning: classes missing from the training part: scikit-learn drops them, vorel keeps them")
    v_star = vorel_objective(star_file, x, y, k, lam)
    v_obj = vorel_objective(v_file, x, y, k, lam)

    ones = sp.hstack([sp.csr_matrix(np.ones((x.shape[0], 1))), x], format="csr")
    idx = lambda m: np.searchsorted(m.classes_, y)
    col_obj = lambda m: objective(x, idx(m), m.coef_[:, 1:], m.coef_[:, 0], lam)

    # sklearn's values are -L up to a scale (its loss may be a mean): fix the
    # scale from the search fit's end.
    m, f, _ = trajectory(ones, y, lam, max_iter, False)
    traj = f * (col_obj(m) / f[-1])
    best = max(v_star, traj.max())
    within = np.nonzero(gap(best, traj) <= tol)[0]
    if len(within) == 0:
        sys.exit("%s: scikit-learn stopped after %d iterations at %.6f, gap %.2e to %.6f"
                 % (name, len(traj), traj[-1], gap(best, traj[-1]), best))
    n = int(within[0]) + 1
    secs, objs = [], []
    for _ in range(runs):
        mr, sec = fit(ones, y, lam, n, False)
        secs.append(sec)
        objs.append(col_obj(mr))
    s_sec = float(np.median(secs))
    if abs(objs[0] - traj[n - 1]) > 1e-9 * abs(best):
        print("  warning: the timed fit ended at %.9f, the search fit at %.9f" % (objs[0], traj[n - 1]))

    mf, ff, clock = trajectory(x, y, lam, max_iter, True)
    own = lambda m: objective(x, idx(m), m.coef_, m.intercept_, lam, False)
    ftraj = ff * (own(mf) / ff[-1])
    fbest = ftraj.max()
    fn = int(np.nonzero(gap(fbest, ftraj) <= tol)[0][0]) + 1
    f_at_vorel = objective(x, idx(mf), mf.coef_, mf.intercept_, lam)

    print("%s: %d training examples, %d features, %d classes, lambda %g, gap %g"
          % (name, x.shape[0], x.shape[1], k, lam, tol))
    print("  best objective %.6f (%s)" % (best, "vorel" if best == v_star else "scikit-learn"))
    print("  vorel optimum (bench_bfgs_gap at its largest maxi): %.6f, gap %.2e" % (v_star, gap(best, v_star)))
    v_sec = float(np.median(v_runs))
    print("  vorel -maxi %d: %.3f s whole run (median of %d: %s; training alone %.3f s), objective %.6f, gap %.2e"
          % (v_maxi, v_sec, len(v_runs), " ".join("%.2f" % s for s in v_runs), v_train, v_obj, gap(best, v_obj)))
    if gap(best, v_obj) > tol:
        print("  warning: vorel's run is off the gap measured from the best of both")
    print("  scikit-learn, bias column in the prior: max_iter %d (its stop: %d iterations, %.6f): fit %.3f s (median of %d: %s), objective %.6f, gap %.2e"
          % (n, len(traj), traj[-1], s_sec, runs, " ".join("%.3f" % s for s in secs), objs[0], gap(best, objs[0])))
    print("  scikit-learn, fit_intercept=True (intercept not in the prior): own optimum %.6f after %d iterations, "
          "%.6f at vorel's objective (%+.3f, relative %.2e below the best); within the gap of its own optimum at "
          "max_iter %d, %.3f s into its search fit"
          % (fbest, len(ftraj), f_at_vorel, f_at_vorel - best, gap(best, f_at_vorel), fn, clock[fn - 1]))
    print("  ratio vorel / scikit-learn: %.3f (target at most 0.5)" % (v_sec / s_sec))


if __name__ == "__main__":
    main()
