#!/usr/bin/env python3
"""Derives the generated rows of the risk models for the model database.

Two model families: SCORE (2003, ten-year risk of fatal cardiovascular disease; models 1 and 2)
and SCORE2 with SCORE2-OP (2021, ten-year risk of fatal and non-fatal cardiovascular events,
ages 40-69 and 70-89; models 3 to 6, one per risk region calibration).

Writes, beside the hand-written model files in data/model/:
  CalcModel.rec, CalcHorizon.rec  the calculation models and the horizons SCORE2 is defined for
  CalcExclusion.rec               the patients the models are not made for
  Baseline_P.rec, Baseline_D.rec  baseline survival per model, group and whole age
  Values_P.rec, Values_D.rec      coefficients per model, risk, type and group
  Risks_P.rec, Risks_D.rec        score terms and treatment goals of every model
  Group_P.rec, Group_D.rec        the six groups
  Colors.rec                      the risk bands per country
and data/logo.png, the picture the printed report puts in its header.

Python 3 standard library only. Run from anywhere: python3 data/score/derive.py
Prints the fit of SCORE's "total" groups (worst and mean error over the chart grid), the
published SCORE2 worked examples as the written rows give them, and the worst difference
between the written SCORE2 rows and the published equations.
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)
MODEL = os.path.join(DATA, "model")

SOURCE = (
    "Conroy RM, Pyorala K, Fitzgerald AP, et al. Estimation of ten-year risk of fatal "
    "cardiovascular disease in Europe: the SCORE project. Eur Heart J 2003;24:987-1003")

# Calculation models ("CalcModel"): 1 low-risk regions, 2 high-risk regions.
LOW, HIGH = 1, 2

# Weibull baseline S0(age) = exp(-exp(alpha) * (age - 20)^p), total-cholesterol model.
# Source: Conroy et al. 2003, appendix (risk equations, alpha and p per region, sex and
# endpoint); the same numbers are reproduced by
# https://www.medicalalgorithms.com/calculating-the-10-year-risk-for-fatal-cardiovascular-disease-based-on-the-score-project-data
WEIBULL = {
    # (model, endpoint, sex): (alpha, p)
    (LOW, "chd", "men"): (-22.1, 4.71),
    (LOW, "chd", "women"): (-29.8, 6.36),
    (LOW, "non", "men"): (-26.7, 5.64),
    (LOW, "non", "women"): (-31.0, 6.62),
    (HIGH, "chd", "men"): (-21.0, 4.62),
    (HIGH, "chd", "women"): (-28.7, 6.23),
    (HIGH, "non", "men"): (-25.7, 5.47),
    (HIGH, "non", "women"): (-30.0, 6.42),
}

# Coefficients of the same appendix (equal for both regions and both sexes):
# current smoking (0/1), total cholesterol (mmol/l) - 6, systolic pressure (mmHg) - 120.
BETA = {
    "chd": {"smoking": 0.71, "chol": 0.24, "sbp": 0.018},
    "non": {"smoking": 0.63, "chol": 0.02, "sbp": 0.022},
}
CHOL_CENTRE = 6.0
SBP_CENTRE = 120.0

# Diabetes (the "_D" variant): a hazard multiplier of 3 for men and 5 for women, the figures
# the European guidelines on cardiovascular disease prevention (Third Joint Task Force, De Backer
# G et al., Eur Heart J 2003;24:1601-1610; Fourth Joint Task Force, Graham I et al., Eur Heart J
# 2007;28:2375-2414) give for how much higher than the SCORE chart the risk of a person with
# diabetes may be. The search of the sources available while deriving these data did not
# reach that passage of the guideline text, so the two figures are stated here as an
# assumption. The direction and size agree with the meta-analysis of Huxley R, Barzi F,
# Woodward M, BMJ 2006;332:73-78 (relative risk of fatal coronary heart disease with diabetes:
# women 3.50, men 2.06).
DIABETES_HR = {"men": 3.0, "women": 5.0}

# Groups, numbered from 0 as the calculation picks coefficient rows by position.
GROUPS = [
    (0, "men", "total"),
    (1, "women", "total"),
    (2, "men", "chd"),
    (3, "women", "chd"),
    (4, "men", "non"),
    (5, "women", "non"),
]

AGES = range(40, 76)  # whole ages of the baseline tables

# SCORE chart grid (Conroy et al. 2003, figures 1 and 2): ages 40, 50, 55, 60, 65,
# total cholesterol 4..8 mmol/l, systolic pressure 120..180 mmHg, smoker or not.
GRID_AGES = (40, 50, 55, 60, 65)
GRID_CHOL = (4.0, 5.0, 6.0, 7.0, 8.0)
GRID_SBP = (120.0, 140.0, 160.0, 180.0)
GRID_SMOKE = (0, 1)
HORIZON = 10

# Risk ids (fixed identifiers of the installation data).
SBP, CHOLESTEROL, SMOKING, WEIGHT, DIABETES, BMI = 1, 2, 3, 4, 7, 33
BETA_TYPE, CONST_TYPE, INTER_TYPE = 1, 2, 3


def weibull_s0(model, endpoint, sex, age):
    alpha, p = WEIBULL[(model, endpoint, sex)]
    return math.exp(-math.exp(alpha) * (age - 20.0) ** p)


def baseline(model, group, age):
    _, sex, endpoint = GROUPS[group]
    if endpoint == "total":
        return weibull_s0(model, "chd", sex, age) * weibull_s0(model, "non", sex, age)
    return weibull_s0(model, endpoint, sex, age)


def endpoint_risk(model, endpoint, sex, age, smoke, chol, sbp, extra=0.0):
    """SCORE's 10-year risk (fraction) of one endpoint."""
    b = BETA[endpoint]
    w = b["smoking"] * smoke + b["chol"] * (chol - CHOL_CENTRE) + b["sbp"] * (sbp - SBP_CENTRE) + extra
    ratio = weibull_s0(model, endpoint, sex, age + HORIZON) / weibull_s0(model, endpoint, sex, age)
    return 1.0 - ratio ** math.exp(w)


def grid():
    for age in GRID_AGES:
        for chol in GRID_CHOL:
            for sbp in GRID_SBP:
                for smoke in GRID_SMOKE:
                    yield age, smoke, chol, sbp


def total_target(model, sex, age, smoke, chol, sbp, extra=0.0):
    """SCORE's total fatal CVD risk: the sum of the two endpoint risks, in per cent."""
    return 100.0 * (endpoint_risk(model, "chd", sex, age, smoke, chol, sbp, extra) +
                    endpoint_risk(model, "non", sex, age, smoke, chol, sbp, extra))


def total_model(model, sex, coef, age, smoke, chol, sbp, extra=0.0):
    """One-group approximation: product baseline, fitted coefficients; per cent and gradient."""
    group = 0 if sex == "men" else 1
    ratio = baseline(model, group, age + HORIZON) / baseline(model, group, age)
    z = (smoke, chol - CHOL_CENTRE, sbp - SBP_CENTRE)
    ew = math.exp(sum(c * x for c, x in zip(coef, z)) + extra)
    survival = ratio ** ew
    # d risk / d coef_j = -survival * ln(ratio) * exp(w) * z_j (per cent)
    gradient = [-100.0 * survival * math.log(ratio) * ew * x for x in z]
    return 100.0 * (1.0 - survival), gradient


def solve3(a, b):
    """Solves the 3x3 system a x = b by Gaussian elimination with partial pivoting."""
    m = [row[:] + [rhs] for row, rhs in zip(a, b)]
    for col in range(3):
        pivot = max(range(col, 3), key=lambda r: abs(m[r][col]))
        m[col], m[pivot] = m[pivot], m[col]
        for r in range(col + 1, 3):
            f = m[r][col] / m[col][col]
            for c in range(col, 4):
                m[r][c] -= f * m[col][c]
    x = [0.0, 0.0, 0.0]
    for r in (2, 1, 0):
        x[r] = (m[r][3] - sum(m[r][c] * x[c] for c in range(r + 1, 3))) / m[r][r]
    return x


def fit_total(model, sex):
    """Least squares (Gauss-Newton) of the total group's coefficients on the chart grid."""
    coef = [(BETA["chd"][k] + BETA["non"][k]) / 2 for k in ("smoking", "chol", "sbp")]
    points = list(grid())
    for _ in range(100):
        jtj = [[0.0] * 3 for _ in range(3)]
        jtr = [0.0] * 3
        for age, smoke, chol, sbp in points:
            value, g = total_model(model, sex, coef, age, smoke, chol, sbp)
            residual = total_target(model, sex, age, smoke, chol, sbp) - value
            for i in range(3):
                jtr[i] += g[i] * residual
                for j in range(3):
                    jtj[i][j] += g[i] * g[j]
        step = solve3(jtj, jtr)
        coef = [c + s for c, s in zip(coef, step)]
        if max(abs(s) for s in step) < 1e-14:
            break
    return coef


def fit_errors(model, sex, coef, extra=0.0):
    """Worst and mean absolute error (percentage points) and the worst point over the grid."""
    worst, total, where, n = 0.0, 0.0, None, 0
    for age, smoke, chol, sbp in grid():
        target = total_target(model, sex, age, smoke, chol, sbp, extra)
        value, _ = total_model(model, sex, coef, age, smoke, chol, sbp, extra)
        err = abs(value - target)
        total += err
        n += 1
        if err > worst:
            worst, where = err, (age, smoke, chol, sbp, target, value)
    return worst, total / n, where


def num(x):
    """A number as the .rec files write it: '.' separator, 15 significant digits."""
    text = format(x, ".15g")
    return text if text != "-0" else "0"


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def header(title, lines):
    out = ["# " + title, "# Generated by data/score/derive.py; edit that script, not this file."]
    out += ["# " + line if line else "#" for line in lines]
    return "\n".join(out) + "\n\n"


def baseline_file(variant):
    lines = [
        "Baseline survival B(age) of every group and whole age 40..75, per calculation model",
        "(1 low-risk regions, 2 high-risk regions). The calculation's risk is",
        "100 x (1 - (B(age + years) / B(age)) ^ exp(S)).",
        "Source: " + SOURCE + ", appendix:",
        "S0(age) = exp(-exp(alpha) x (age - 20) ^ p) with, per region, sex and endpoint,",
    ]
    for (model, endpoint, sex), (alpha, p) in sorted(WEIBULL.items()):
        region = "low-risk" if model == LOW else "high-risk"
        name = "coronary heart disease" if endpoint == "chd" else "non-coronary CVD"
        lines.append("  %s, %s, %s: alpha %s, p %s" % (region, sex, name, num(alpha), num(p)))
    lines += [
        "Groups 2..5 (men/women coronary, men/women non-coronary) hold S0 itself. Groups 0 and 1",
        "(men/women total) hold the product of the two endpoint baselines of that sex, so that one",
        "group approximates SCORE's sum of the two endpoint risks (see Values for the fit).",
    ]
    if variant == "_D":
        lines.append("Patients with diabetes share these baselines; their term is in Values_D.")
    lines += [
        "",
        "Models 3 to 6: SCORE2 (ages 40 to 69) and SCORE2-OP (70 to 89), one model per region",
        "calibration (3 low, 4 moderate, 5 high, 6 very high risk), whole ages 40..99, the same",
        "curve in the even (men) and in the odd (women) groups. Sources:",
        "  " + SCORE2_SOURCE + ",",
        "  Supplementary Methods Tables 2 and 3 (baseline survival S0(10), age coefficient, scales);",
        "  " + SCORE2OP_SOURCE + ",",
        "  supplementary material (S0(10), age coefficient, mean linear predictor, scales).",
        "The published ten-year risk, recalibrated, is 1 - exp(-exp(scale1 + scale2 x (ln(-ln S0(10))",
        "+ age term [- mean, SCORE2-OP] + the factors' terms))). The calculation's form",
        "1 - (B(a + 10) / B(a)) ^ exp(S) holds it exactly for ten years: the factors' terms S carry",
        "scale2 (see Values), and B is built so that B(a + 10) / B(a) = exp(-exp(K(a))) with",
        "K(a) = scale1 + scale2 x (ln(-ln S0(10)) + age term(a) [- mean]) for every age 40..89:",
        "B(40..49) spreads the hazard of age 40 evenly over its ten years, each later value is the",
        "value ten years before times that age's ratio. B is no survival curve of its own: its",
        "ratios are meaningful for ten years alone, the one horizon these models have (CalcHorizon).",
    ]
    if variant == "_D":
        lines += [
            "Patients with diabetes, ages 40 to 69: SCORE2-Diabetes (" + SCORE2DM_SOURCE + "),",
            "whose age term and S0(10) take the place of SCORE2's in K(a), on SCORE2's scales.",
        ]
    rows = []
    model_ids = (LOW, HIGH)
    for model in model_ids:
        for group, _, _ in GROUPS:
            for age in AGES:
                rows.append("%d | %d | %d | %s" % (model, group, age, num(baseline(model, group, age))))
    for model in S2_MODELS:
        for group, _, _ in GROUPS:
            curve = s2_baseline(model, s2_sex_of_group(group), variant)
            for age in sorted(curve):
                rows.append("%d | %d | %d | %s" % (model, group, age, num(curve[age])))
    return header("Baseline%s: baseline survival of the risk models" % variant, lines) + \
        "%columns CalcID | Group | Age | Value\n" + "\n".join(rows) + "\n"


def coefficients(model, variant, fits):
    """(risk, type) -> six values, one per group in group order."""
    table = {}
    for risk, key, centre in ((SMOKING, "smoking", 0.0), (CHOLESTEROL, "chol", CHOL_CENTRE),
                              (SBP, "sbp", SBP_CENTRE)):
        betas = []
        for group, sex, endpoint in GROUPS:
            if endpoint == "total":
                betas.append(fits[(model, sex)][("smoking", "chol", "sbp").index(key)])
            else:
                betas.append(BETA[endpoint][key])
        table[(risk, BETA_TYPE)] = betas
        table[(risk, CONST_TYPE)] = [centre] * 6
        table[(risk, INTER_TYPE)] = [0.0] * 6
    # Weight and BMI take part only for their treatment goals; SCORE has no term for them.
    for risk in (WEIGHT, BMI):
        for kind in (BETA_TYPE, CONST_TYPE, INTER_TYPE):
            table[(risk, kind)] = [0.0] * 6
    if variant == "_D":
        table[(DIABETES, BETA_TYPE)] = [math.log(DIABETES_HR[sex]) for _, sex, _ in GROUPS]
        table[(DIABETES, CONST_TYPE)] = [0.0] * 6
        table[(DIABETES, INTER_TYPE)] = [0.0] * 6
    return table


def values_file(variant, fits, report):
    lines = [
        "Coefficients per calculation model (1 low-risk, 2 high-risk regions), risk and type",
        "(1 Beta, 2 Const, 3 Inter); for one model, risk and type one row per group, groups 0..5",
        "in \"Value id\" order (0 men total, 1 women total, 2 men coronary, 3 women coronary,",
        "4 men non-coronary, 5 women non-coronary).",
        "Source of the endpoint coefficients: " + SOURCE + ", appendix:",
        "  coronary heart disease: current smoking 0.71, cholesterol 0.24 per mmol/l,",
        "  systolic pressure 0.018 per mmHg; non-coronary CVD: 0.63, 0.02, 0.022.",
        "Const holds the centring values of the equation: cholesterol 6 mmol/l, pressure 120 mmHg",
        "(the risk terms compute Beta x (value - Const)); smoking enters as current smoker only.",
        "Total groups 0 and 1: SCORE's total risk is the sum of its two endpoint risks; one group",
        "cannot hold a sum, so their baseline is the product of the endpoint baselines and their",
        "coefficients are fitted by least squares (Gauss-Newton, risks in per cent) to that sum",
        "over the chart grid: ages 40, 50, 55, 60, 65; cholesterol 4..8 mmol/l; systolic",
        "pressure 120..180 mmHg; smoker or not; 10 years (200 points per sex and region).",
    ]
    lines += report
    lines += [
        "Inter: SCORE publishes no coefficient for the effect of a treated change. The",
        "calculation adds (examination - goal) x Inter to a factor's treatment term, so Inter",
        "equal to Beta would cancel every treatment goal (the treated risk would always equal the",
        "examination risk, and exceed it for a smoker whose goal is non-smoker); Inter is",
        "therefore 0: a goal carries the full risk of the value it sets, as the charts are read.",
        "Weight (4) and BMI (33) take part only for their treatment goals; their rows are 0.",
    ]
    if variant == "_D":
        lines += [
            "Diabetes (7, this variant only): Beta = ln(hazard ratio), 3 for men and 5 for women,",
            "added to every group; the figures and their standing are explained in derive.py",
            "(European guidelines on CVD prevention 2003/2007; not confirmed from the guideline",
            "text while deriving these data, cross-checked with Huxley et al., BMJ 2006;332:73).",
            "The total groups keep the coefficients fitted without diabetes. With the diabetes term",
            "the sum of SCORE's two endpoint risks grows large in the chart's extreme cells (the",
            "figures above; for high-risk men past 100 %, no longer a probability), where the product",
            "form of one group stays lower; the worst errors \"with diabetes\" come from those cells.",
        ]
    lines += [
        "",
        "Models 3 to 6, SCORE2 and SCORE2-OP (3 low, 4 moderate, 5 high, 6 very high-risk region",
        "calibration); groups 0, 2, 4 men and 1, 3, 5 women. Types: 1 Beta, 2 Const, 3 Inter (0) as",
        "above, and types of these models' own, read with Coefficient(name, type):",
        "  below 70 years, SCORE2: term = (Beta + type 4 x (age - 60)) x (value - Const);",
        "  from 70, SCORE2-OP:     term = (type 5 + type 7 x (age - 73)) x (value - type 6).",
        "Each coefficient is the published one per unit of the stored value (per mmHg, per mmol/l,",
        "per year of age) times the region's scale2 of that model and sex:",
        "  SCORE2 Beta = scale2 x b / u, type 4 = scale2 x b(age interaction) / (u x 5), with u the",
        "  published unit (SBP 20 mmHg, total cholesterol 1 mmol/l, HDL 0.5 mmol/l, smoking and",
        "  diabetes 1) and Const its centre (120 mmHg, 6 mmol/l, 1.3 mmol/l, 0);",
        "  SCORE2-OP type 5 = scale2 x b, type 7 = scale2 x b(age interaction), type 6 the centre",
        "  (150 mmHg, 6 mmol/l, 1.4 mmol/l, 0); all units 1.",
        "The age term, the baseline survival, the mean linear predictor and scale1 are in the",
        "baseline (see Baseline%s). Published coefficients (log subdistribution hazard ratios):" % variant,
        "  " + SCORE2_SOURCE + ", Supplementary Methods Table 2;",
        "  scales scale1, scale2: Supplementary Methods Table 3.",
        "  " + SCORE2OP_SOURCE + ", supplementary material.",
    ]
    for sex in ("men", "women"):
        c, o = SCORE2_COEF[sex], SCORE2OP_COEF[sex]
        lines.append("  SCORE2 %s: " % sex + ", ".join("%s %s" % (k, num(c[k])) for k in (
            "age", "smoking", "sbp", "chol", "hdl", "diabetes", "smoking_age", "sbp_age", "chol_age",
            "hdl_age", "diabetes_age", "s0")))
        lines.append("  SCORE2-OP %s: " % sex + ", ".join("%s %s" % (k, num(o[k])) for k in (
            "age", "smoking", "sbp", "chol", "hdl", "diabetes", "smoking_age", "sbp_age", "chol_age",
            "hdl_age", "diabetes_age", "s0", "mean")))
    for region in ("low", "moderate", "high", "very high"):
        lines.append("  scales, %s risk (scale1, scale2): SCORE2 men %s, %s, women %s, %s;"
                     " SCORE2-OP men %s, %s, women %s, %s" % ((region,) + tuple(
                         num(v) for sex in ("men", "women") for v in SCORE2_SCALES[(region, sex)]) + tuple(
                         num(v) for sex in ("men", "women") for v in SCORE2OP_SCALES[(region, sex)])))
    if variant == "_D":
        lines += [
            "Diabetes (7, this variant only): both papers publish a term for a history of diabetes;",
            "it enters as the value 1 in the same form as the other factors.",
            "Below 70 years the coefficients of this variant are SCORE2-Diabetes (type 2 diabetes):",
            "  " + SCORE2DM_SOURCE + ",",
            "  supplementary material, table of the model coefficients (log subdistribution hazard",
            "  ratios, four decimals; the rounded hazard ratios of the paper's table of risk factor",
            "  associations agree), baseline survival and scales of SCORE2 (see above). Types 1 and 4",
            "  of smoking, SBP, cholesterol, HDL and diabetes are the SCORE2-Diabetes values; types 5",
            "  to 7 stay SCORE2-OP. The diabetes-related factors, SCORE2-Diabetes only:",
            "  age at diagnosis (34): Beta = scale2 x b / 5, Const 50 years;",
            "  HbA1c (35): Beta = scale2 x b / 9.34, type 4 = scale2 x b(age) / (9.34 x 5), Const 31 mmol/mol;",
            "  eGFR (36), of L = ln(ml/min/1.73 m2): Beta = scale2 x b / 0.15, type 4 = scale2 x b(age) /",
            "  (0.15 x 5), type 8 = scale2 x b(square) / 0.15^2, Const 4.5.",
        ]
        for sex in ("men", "women"):
            c = SCORE2DM_COEF[sex]
            lines.append("  SCORE2-Diabetes %s: " % sex + ", ".join("%s %s" % (k, num(c[k])) for k in (
                "age", "smoking", "sbp", "chol", "hdl", "diabetes", "smoking_age", "sbp_age", "chol_age",
                "hdl_age", "diabetes_age", "agediab", "hba1c", "egfr", "egfr_sq", "hba1c_age", "egfr_age", "s0")))
    rows = []
    value_id = 1
    for model in (LOW, HIGH):
        table = coefficients(model, variant, fits)
        for (risk, kind) in sorted(table):
            for value in table[(risk, kind)]:
                rows.append("%d | %d | %d | %d | %s" % (value_id, model, risk, kind, num(value)))
                value_id += 1
    for model in S2_MODELS:
        table = s2_coefficients(model, variant)
        for (risk, kind) in sorted(table):
            for value in table[(risk, kind)]:
                rows.append("%d | %d | %d | %d | %s" % (value_id, model, risk, kind, num(value)))
                value_id += 1
    return header("Values%s: coefficients of the risk models" % variant, lines) + \
        "%columns Value id | CalcID | Risk id | Type | Value\n" + "\n".join(rows) + "\n"


# Treatment goals, from the European guidelines on cardiovascular disease prevention in clinical
# practice, Fourth Joint Task Force: Graham I, Atar D, Borch-Johnsen K, et al., Eur Heart J
# 2007;28:2375-2414 (executive summary; full text Eur J Cardiovasc Prev Rehabil 2007;14 Suppl 2).
# General goals: no smoking, body-mass index below 25 kg/m2, blood pressure below 140/90 mmHg,
# total cholesterol below 5 mmol/l (confirmed from the European Heart Network's summary of those
# guidelines, "Recommendations for CVD Prevention", 16 February 2008, ehnheart.org).
# Lower goals for patients with diabetes: blood pressure below 130/80 mmHg and total cholesterol
# below 4.5 mmol/l, as that edition sets them for diabetes and established disease (not
# confirmed from the guideline text while deriving these data).
GOALS = {
    "_P": {"SBP": 140, "Cholesterol": 5},
    "_D": {"SBP": 130, "Cholesterol": 4.5},
}

RISK_ORDER = (1, 2, 3, 4, 5, 6, 7, 8, 9, 19, 33, 34, 35, 36)
NAMES = {1: "SBP", 2: "Cholesterol", 3: "Smoking", 4: "Weight", 5: "Sex", 6: "Family",
         7: "Diabetes", 8: "Height", 9: "HeartDisease", 19: "HDL", 33: "BMI", 34: "AgeDiabetes",
         35: "HbA1c", 36: "eGFR"}
# Risks SCORE does not take into account (the work window warns when such a base value is 1).
NOT_USED = {4, 6, 8, 9, 19, 33, 34, 35, 36}


def centred_term(name, unit):
    return ("{ %s: Beta x (value - Const), Const being the centre of the equation (%s);"
            " no value counts as the centre }\n"
            "IF Measure('%s') > 0 THEN Result := Calc('%s') ELSE Result := 0" % (name, unit, name, name))


def goal_below(name, goal, unit):
    return ("{ Goal: %s %s or lower (European guidelines on CVD prevention 2007) }\n"
            "Result := Min(Examination('%s'), %s)" % (num(goal), unit, name, num(goal)))


def risk_use(variant):
    """Risk id -> (active, expression, adjust) of the variant."""
    goals = GOALS[variant]
    use = {
        SBP: (True, centred_term("SBP", "120 mmHg"), goal_below("SBP", goals["SBP"], "mmHg")),
        CHOLESTEROL: (True, centred_term("Cholesterol", "6 mmol/l"),
                      goal_below("Cholesterol", goals["Cholesterol"], "mmol/l")),
        SMOKING: (True,
                  "{ Current smoking (2) only: former smokers (1) count as non-smokers }\n"
                  "IF Measure('Smoking') = 2 THEN Result := Beta('Smoking') ELSE Result := 0",
                  "{ Goal: stop smoking, so a current smoker becomes a former smoker }\n"
                  "Result := Min(Examination('Smoking'), 1)"),
        WEIGHT: (True,
                 "{ SCORE has no term for weight: the risk takes part for its goal only }\n"
                 "Result := 0",
                 "{ Goal: the weight of a body-mass index of 25 at the height of the patient }\n"
                 "h := Examination('Height')\n"
                 "w := Examination('Weight')\n"
                 "IF h > 0 THEN Result := Min(w, 25 * (h / 100) * (h / 100)) ELSE Result := w"),
        BMI: (True,
              "{ SCORE has no term for the body-mass index: the risk takes part for its goal only }\n"
              "Result := 0",
              "{ Goal: a body-mass index of 25 or lower (European guidelines on CVD prevention 2007) }\n"
              "Result := Min(Examination('BMI'), 25)"),
    }
    if variant == "_D":
        # These tables are in force exactly while the patient has diabetes.
        use[DIABETES] = (True,
                         "{ The patient has diabetes: Beta is ln of the hazard ratio, 3 for men, 5 for women }\n"
                         "Result := Beta('Diabetes')",
                         "{ Diabetes has no treatment goal: it stays }\n"
                         "Result := 1")
    return use


# Treatment goals of the SCORE2 models, from the 2021 ESC guideline on cardiovascular disease
# prevention (GUIDELINE_2021): stop smoking; systolic pressure first below 140 mmHg, then for
# treated people of 18 to 69 years a target range of 120 to 130 mmHg, from 70 years below 140
# and down to 130 if tolerated; for people with type 2 diabetes 130 mmHg, and 130 to 139 mmHg
# above 65 years; overweight and obese people should aim at a lower weight (BMI 25 kg/m2).
# The guideline's lipid goals are for LDL cholesterol, which these models do not use; it sets
# no goal for total or HDL cholesterol. The rule used instead: total cholesterol at most HDL +
# the non-HDL cholesterol goal of the 2019 ESC/EAS guidelines (DYSLIPIDAEMIA_2019), that of
# moderate risk (3.4 mmol/l) without diabetes and that of high risk (2.6 mmol/l) with diabetes,
# the least strict goal that applies to treated people of each group, so that a goal never
# asks for more than the guidelines would for that patient. HDL keeps its measured value.
S2_GOALS = {
    "_P": {"SBP": (130, 140, 70), "non-HDL": 3.4},
    "_D": {"SBP": (130, 140, 66), "non-HDL": 2.6},
}


def s2_term(name, value_lines, measured, variant="_P"):
    """The text of one SCORE2/SCORE2-OP factor's term. No braces or apostrophes in comments:
    a comment is read as tokens."""
    lines = ["{ %s: %s below 70 years, (Beta + type 4 x (age - 60)) x (value - Const);"
             " SCORE2-OP from 70, (type 5 + type 7 x (age - 73)) x (value - type 6); the"
             " coefficients carry the scale2 of the region and sex%s }" % (
                 name, "SCORE2-Diabetes" if variant == "_D" else "SCORE2",
                 "; no value counts as the centre" if measured else "")]
    lines += value_lines
    lines.append("A := PatientAge()")
    young = ("(Beta('{0}') + Coefficient('{0}', 4) * (A - 60)) * (X - Const('{0}'))").format(name)
    old = ("(Coefficient('{0}', 5) + Coefficient('{0}', 7) * (A - 73)) * (X - Coefficient('{0}', 6))").format(name)
    choose = "IF A < 70 THEN Result := %s ELSE Result := %s" % (young, old)
    lines.append("IF X <= 0 THEN Result := 0 ELSE " + choose if measured else choose)
    return "\n".join(lines)


def s2_risk_use(variant):
    """Risk id -> (active, expression, adjust) of the SCORE2 models in the variant."""
    goals = S2_GOALS[variant]
    young, old, from_age = goals["SBP"]
    group = "people with diabetes" if variant == "_D" else "treated people"
    use = {
        SBP: (True, s2_term("SBP", ["X := Measure('SBP')"], True, variant),
              "{ Goal, 2021 ESC guideline on CVD prevention: %s mmHg below %d years, %s mmHg from %d (%s) }\n"
              "IF PatientAge() < %d THEN G := %s ELSE G := %s\n"
              "Result := Min(Examination('SBP'), G)" % (num(young), from_age, num(old), from_age, group,
                                                         from_age, num(young), num(old))),
        CHOLESTEROL: (True, s2_term("Cholesterol", ["X := Measure('Cholesterol')"], True, variant),
                      "{ The 2021 guideline sets no goal for total cholesterol. Goal: HDL + %s mmol/l, the"
                      " non-HDL cholesterol goal of %s risk of the 2019 ESC/EAS dyslipidaemia guidelines;"
                      " without HDL the value stays }\n"
                      "H := Examination('HDL')\n"
                      "C := Examination('Cholesterol')\n"
                      "IF H > 0 THEN Result := Min(C, H + %s) ELSE Result := C" % (
                          num(goals["non-HDL"]), "high" if variant == "_D" else "moderate", num(goals["non-HDL"]))),
        HDL: (True, s2_term("HDL", ["X := Measure('HDL')"], True, variant),
              "{ The guideline sets no goal for HDL cholesterol: the goal is the measured value }\n"
              "Result := Examination('HDL')"),
        SMOKING: (True,
                  s2_term("Smoking", ["{ Current smoking (2) counts as 1, former (1) and never (0) as 0 }",
                                      "IF Measure('Smoking') = 2 THEN X := 1 ELSE X := 0"], False, variant),
                  "{ Goal: stop smoking, so a current smoker becomes a former smoker }\n"
                  "Result := Min(Examination('Smoking'), 1)"),
        WEIGHT: (True,
                 "{ SCORE2 has no term for weight: the risk takes part for its goal only }\n"
                 "Result := 0",
                 "{ Goal: the weight of a body-mass index of 25 at the height of the patient }\n"
                 "h := Examination('Height')\n"
                 "w := Examination('Weight')\n"
                 "IF h > 0 THEN Result := Min(w, 25 * (h / 100) * (h / 100)) ELSE Result := w"),
        BMI: (True,
              "{ SCORE2 has no term for the body-mass index: the risk takes part for its goal only }\n"
              "Result := 0",
              "{ Goal: a body-mass index of 25 or lower (2021 ESC guideline: weight reduction for"
              " overweight and obesity) }\n"
              "Result := Min(Examination('BMI'), 25)"),
    }
    if variant == "_D":
        # These tables are in force exactly while the patient has diabetes.
        use[DIABETES] = (True,
                         s2_term("Diabetes", ["{ The patient has diabetes }", "X := 1"], False, variant),
                         "{ Diabetes has no treatment goal: it stays }\n"
                         "Result := 1")
        use.update(dm_risk_use())
    return use


# HbA1c goal of people with diabetes: below 53 mmol/mol (7 %), GUIDELINE_2021 (glycaemic
# target of type 2 diabetes) and DIABETES_2023 (glycaemic control, HbA1c below 7 %). Neither
# guideline sets a goal for eGFR: it keeps its measured value. The age at diagnosis is a base
# value and has no goal.
HBA1C_GOAL = 53


def dm_risk_use():
    """Risk id -> (active, expression, adjust) of the diabetes-related factors of SCORE2-Diabetes.
    Below 70 years a diabetic patient without one of the values gets no risk, the value named
    (Required); from 70 SCORE2-OP has no term for them. Ages outside the models are left to the
    age check, which names the ages instead."""
    window = "A := PatientAge()\nIF (A >= 40) AND (A < 70) THEN X := Required('%s') ELSE X := 0"
    return {
        AGE_DIABETES: (True,
                       "{ Age at diabetes diagnosis: SCORE2-Diabetes below 70 years, Beta x (value - Const);"
                       " SCORE2-OP from 70 has no term; the coefficient carries the scale2 of the region and sex }\n" +
                       window % "AgeDiabetes" + "\n"
                       "IF X > 0 THEN Result := Beta('AgeDiabetes') * (X - Const('AgeDiabetes')) ELSE Result := 0",
                       None),
        HBA1C: (True,
                "{ HbA1c in mmol/mol: SCORE2-Diabetes below 70 years, (Beta + type 4 x (age - 60)) x (value -"
                " Const); SCORE2-OP from 70 has no term; the coefficients carry the scale2 of the region and sex }\n" +
                window % "HbA1c" + "\n"
                "IF X > 0 THEN Result := (Beta('HbA1c') + Coefficient('HbA1c', 4) * (A - 60)) * (X - Const('HbA1c'))"
                " ELSE Result := 0",
                "{ Goal: HbA1c below %d mmol/mol (7 percent), 2021 ESC guideline on CVD prevention and 2023 ESC"
                " guideline on CVD in diabetes }\n"
                "Result := Min(Examination('HbA1c'), %d)" % (HBA1C_GOAL, HBA1C_GOAL)),
        EGFR: (True,
               "{ eGFR in ml/min/1.73 m2, through its natural logarithm L: SCORE2-Diabetes below 70 years,"
               " (Beta + type 4 x (age - 60)) x (L - Const) + type 8 x (L - Const) squared; SCORE2-OP from 70"
               " has no term; the coefficients carry the scale2 of the region and sex }\n" +
               window % "eGFR" + "\n"
               "IF X > 0 THEN Z := Ln(X) - Const('eGFR') ELSE Z := 0\n"
               "Result := (Beta('eGFR') + Coefficient('eGFR', 4) * (A - 60)) * Z + Coefficient('eGFR', 8) * Z * Z",
               "{ The guidelines set no goal for eGFR: the goal is the measured value }\n"
               "Result := Examination('eGFR')"),
    }


# Risks SCORE2 does not take into account (the work window warns when such a base value is 1);
# the diabetes-related values count in the diabetic tables alone.
S2_NOT_USED = {4, 6, 8, 9, 33}
S2_NOT_USED_P = S2_NOT_USED | {34, 35, 36}  # age at diagnosis, HbA1c, eGFR


def memo(field, text):
    if text is None:
        return ["%s =" % field]
    return ["%s <<TEXT" % field] + text.split("\n") + ["TEXT"]


def risks_file(variant):
    goals = GOALS[variant]
    lines = [
        "How the calculation models (1 SCORE low-risk regions, 2 SCORE high-risk regions; 3 to 6",
        "SCORE2 and SCORE2-OP, low, moderate, high and very high-risk region) use",
        "each risk factor" + (" for patients with diabetes." if variant == "_D" else
                              " for patients without diabetes."),
        "\"Expression\" assigns the risk's term of the linear score to RESULT; Measure and Calc",
        "follow the pass (examination or treatment goal). \"Adjust\" computes the treatment goal.",
        "Source of the terms: " + SOURCE + " (see Values%s)." % variant,
        "Goals: European guidelines on cardiovascular disease prevention in clinical practice,",
        "Fourth Joint Task Force, Graham I et al., Eur Heart J 2007;28:2375-2414: no smoking,",
        "body-mass index below 25, systolic pressure %s mmHg, total cholesterol %s mmol/l%s." % (
            num(goals["SBP"]), num(goals["Cholesterol"]),
            " (that edition's lower goals for diabetes, not confirmed from the guideline text"
            " while deriving these data)"
            if variant == "_D" else ""),
        "\"NotUsedInCalc\": risks SCORE does not take into account.",
        "",
        "Models 3 to 6: terms of " + SCORE2_SOURCE + " (below 70 years) and",
        SCORE2OP_SOURCE + " (from 70); see Values%s for the coefficients and Baseline%s for the" % (
            variant, variant),
        "age, baseline and scale1. PatientAge() is the age the calculation uses.",
        "Goals: " + GUIDELINE_2021 + ": no smoking; systolic",
        "pressure %s mmHg below %d years, %s mmHg from %d; body-mass index 25. The guideline sets" % (
            num(S2_GOALS[variant]["SBP"][0]), S2_GOALS[variant]["SBP"][2], num(S2_GOALS[variant]["SBP"][1]),
            S2_GOALS[variant]["SBP"][2]),
        "no goal for total or HDL cholesterol (its lipid goals are for LDL cholesterol): the total",
        "cholesterol goal is HDL + %s mmol/l, the non-HDL cholesterol goal of %s risk in" % (
            num(S2_GOALS[variant]["non-HDL"]), "high" if variant == "_D" else "moderate"),
        DYSLIPIDAEMIA_2019 + "; HDL keeps its value.",
        "\"NotUsedInCalc\" of models 3 to 6: weight, family disposition, height, earlier heart",
        "disease and BMI (SCORE2 is for people without cardiovascular disease).",
    ]
    if variant == "_D":
        lines += [
            "Patients with diabetes below 70 years: SCORE2-Diabetes (" + SCORE2DM_SOURCE + "),",
            "with the age at diabetes diagnosis, HbA1c and eGFR; without one of them no risk is",
            "calculated and the missing value is named (Required). HbA1c goal below %d mmol/mol (7 %%):" % HBA1C_GOAL,
            GUIDELINE_2021 + ";",
            DIABETES_2023 + ". eGFR keeps its value.",
        ]
    else:
        lines.append("Age at diabetes diagnosis, HbA1c and eGFR count for patients with diabetes only.")
    out = header("Risks%s: risk factors of the risk models" % variant, lines)
    records = []
    for models, use, not_used in (((LOW, HIGH), risk_use(variant), NOT_USED),
                                  (S2_MODELS, s2_risk_use(variant),
                                   S2_NOT_USED if variant == "_D" else S2_NOT_USED_P)):
        for model in models:
            for risk in RISK_ORDER:
                active, expression, adjust = use.get(risk, (False, None, None))
                rec = ["Risk id = %d" % risk, "CalcID = %d" % model,
                       "Active = %s" % active, "Visible = True", "Enabled = True"]
                rec += memo("Expression", expression)
                rec += memo("Adjust", adjust)
                rec.append("NotUsedInCalc = %s" % (risk in not_used))
                records.append("# %s, model %d\n" % (NAMES[risk], model) + "\n".join(rec) + "\n")
    return out + "\n".join(records)


GROUP_NAMES = {
    0: "Men, total", 1: "Women, total",
    2: "Men, coronary heart disease", 3: "Women, coronary heart disease",
    4: "Men, non-coronary cardiovascular disease", 5: "Women, non-coronary cardiovascular disease",
}


def group_file(variant):
    lines = ["Groups of the risk models, numbered from 0: the calculation picks a group's",
             "coefficient rows by this position (see Values%s)." % variant,
             "SCORE2 and SCORE2-OP (models 3 to 6) have one endpoint: their groups 0 and 1 are men and",
             "women, and groups 2, 4 repeat the men's and 3, 5 the women's rows, so that every group",
             "a region's button may choose gives that sex's risk."]
    rows = ["%d | %s" % (g, GROUP_NAMES[g]) for g, _, _ in GROUPS]
    return header("Group%s: groups of the risk models" % variant, lines) + \
        "%columns Group | Name\n" + "\n".join(rows) + "\n"


# Risk bands of the regions' bar charts: up to and including "Max" per cent (the band of a
# risk is the first whose "Max" is not below it), from green through yellow and orange to dark
# red. The regions calculate SCORE2 and SCORE2-OP, whose risk categories of the 2021 ESC
# guideline depend on age (below 50 years: below 2.5 %, 2.5 to below 7.5 %, 7.5 % and above;
# 50 to 69: 5 % and 10 %; 70 and over: 7.5 % and 15 %). A band cannot depend on age and its
# "Max" is a whole number, so the bands grade the risk itself, with borders at the whole-number
# thresholds (5, 10, 15) and next to the others (2.5 and 7.5 lie inside the bands 2-5 and
# 7-10): up to 2 % is below the low threshold of every age, above 15 % above the high threshold
# of every age. The texts of the charts and reports name the patient's category.
BANDS = [
    # Max, (red, green, blue), texts: da, en, de, pl
    (2, (0, 128, 0), ("op til 2 %", "up to 2 %", "bis 2 %", "do 2 %")),
    (5, (124, 192, 64), ("2-5 %", "2-5 %", "2-5 %", "2-5 %")),
    (7, (255, 230, 0), ("5-7 %", "5-7 %", "5-7 %", "5-7 %")),
    (10, (255, 170, 0), ("7-10 %", "7-10 %", "7-10 %", "7-10 %")),
    (15, (255, 110, 0), ("10-15 %", "10-15 %", "10-15 %", "10-15 %")),
    (100, (200, 0, 0), ("over 15 %", "over 15 %", "über 15 %", "powyżej 15 %")),
]
COUNTRIES = (1, 2, 3, 4)  # Danmark, United Kingdom, Deutschland, Polska


def color_value(rgb):
    """A colour as the program stores it: red in the low byte, then green, then blue."""
    r, g, b = rgb
    return r + (g << 8) + (b << 16)


def colors_file():
    lines = [
        "Risk bands of the regions' charts, which show SCORE2 and SCORE2-OP risks. The 2021 ESC",
        "guideline (" + GUIDELINE_2021 + ")",
        "sets risk categories by age: below 50 years below 2.5 %, 2.5 to below 7.5 %, 7.5 % and above;",
        "50 to 69 years 5 % and 10 %; 70 and over 7.5 % and 15 %. Bands are the same at every age and",
        "reach up to whole numbers, so they grade the risk, with borders at 2, 5, 7, 10 and 15 %:",
        "up to 2 % is low-to-moderate at every age, above 15 % very high at every age; the texts of",
        "the charts and reports name the category of the patient's age. A risk belongs to the first",
        "band of its country whose \"Max\" is not below it, so each band reaches up to and",
        "including its \"Max\"; the top band's \"Max\" is 100 so that every risk finds one.",
        "\"Color\" is red + 256 x green + 65536 x blue (red in the low byte):",
    ]
    for top, rgb, texts in BANDS:
        lines.append("  up to %3d %%: RGB %3d %3d %3d = %d (%s)" % (top, rgb[0], rgb[1], rgb[2],
                                                               color_value(rgb), texts[1]))
    lines.append("Texts in each country's language (1 da, 2 en, 3 de, 4 pl); the legend shows them.")
    rows = []
    for index, country in enumerate(COUNTRIES):
        for top, rgb, texts in BANDS:
            rows.append("%d | %d | %s | %d" % (country, top, texts[index], color_value(rgb)))
    return header("Colors: risk bands per country", lines) + \
        "%columns Country id | Max | Text | Color\n" + "\n".join(rows) + "\n"


# ---- SCORE2 and SCORE2-OP ---------------------------------------------------------------------
#
# Ten-year risk of fatal and non-fatal cardiovascular disease (cardiovascular death, non-fatal
# myocardial infarction, non-fatal stroke), competing-risk adjusted, recalibrated to four
# European risk regions. SCORE2 covers ages 40-69, SCORE2-OP ages 70-89; one calculation model
# per region calibration holds both, split at age 70 as the 2021 ESC guideline uses them.

SCORE2_SOURCE = (
    "SCORE2 working group and ESC Cardiovascular Risk Collaboration. SCORE2 risk prediction "
    "algorithms: new models to estimate 10-year risk of cardiovascular disease in Europe. "
    "Eur Heart J 2021;42:2439-2454")
SCORE2OP_SOURCE = (
    "SCORE2-OP working group and ESC Cardiovascular risk collaboration. SCORE2-OP risk prediction "
    "algorithms: estimating incident cardiovascular event risk in older persons in four "
    "geographical risk regions. Eur Heart J 2021;42:2455-2467")
GUIDELINE_2021 = (
    "Visseren FLJ, Mach F, Smulders YM, et al. 2021 ESC Guidelines on cardiovascular disease "
    "prevention in clinical practice. Eur Heart J 2021;42:3227-3337")
DYSLIPIDAEMIA_2019 = (
    "Mach F, Baigent C, Catapano AL, et al. 2019 ESC/EAS Guidelines for the management of "
    "dyslipidaemias. Eur Heart J 2020;41:111-188")

# Calculation models of the four region calibrations.
S2_LOW, S2_MODERATE, S2_HIGH, S2_VERY_HIGH = 3, 4, 5, 6
S2_MODELS = (S2_LOW, S2_MODERATE, S2_HIGH, S2_VERY_HIGH)
S2_REGION = {S2_LOW: "low", S2_MODERATE: "moderate", S2_HIGH: "high", S2_VERY_HIGH: "very high"}
S2_HORIZON = 10  # both models are published for ten years (SCORE2-OP also for five, not used)
S2_AGES = range(40, 90)  # whole ages the models cover; SCORE2 below 70, SCORE2-OP from 70
S2_OP_FROM = 70

# SCORE2, sex-specific log subdistribution hazard ratios and ten-year baseline survival S0(10):
# SCORE2 paper, Supplementary material, Supplementary Methods Table 2 ("Model coefficients"),
# with the transformations of the predictors given there:
#   age (years - 60) / 5, SBP (mmHg - 120) / 20, total cholesterol (mmol/l - 6) / 1,
#   HDL cholesterol (mmol/l - 1.3) / 0.5, current smoking 1/0, history of diabetes 1/0,
#   and each factor's interaction with the transformed age.
# Checked against the authors' Stata program score2risk (S Kaptoge, L Pennells, S Hageman,
# University of Cambridge, 2020-2023), the R package RiskScorescvd (SCORE2 function) and an
# independent Python coefficient bundle (score2_coeff_bundle_v1.json): all agree digit for digit.
SCORE2_COEF = {
    "men": {"age": 0.3742, "smoking": 0.6012, "sbp": 0.2777, "diabetes": 0.6457, "chol": 0.1458,
            "hdl": -0.2698, "smoking_age": -0.0755, "sbp_age": -0.0255, "diabetes_age": -0.0983,
            "chol_age": -0.0281, "hdl_age": 0.0426, "s0": 0.9605},
    "women": {"age": 0.4648, "smoking": 0.7744, "sbp": 0.3131, "diabetes": 0.8096, "chol": 0.1002,
              "hdl": -0.2606, "smoking_age": -0.1088, "sbp_age": -0.0277, "diabetes_age": -0.1272,
              "chol_age": -0.0226, "hdl_age": 0.0613, "s0": 0.9776},
}
SCORE2_CENTRE = {"age": (60.0, 5.0), "sbp": (120.0, 20.0), "chol": (6.0, 1.0), "hdl": (1.3, 0.5)}

# SCORE2 region recalibration (scale1, scale2) by region and sex: SCORE2 paper, Supplementary
# material, Supplementary Methods Table 3 (4 decimals), applied as Supplementary Methods
# Table 4 shows: risk = 1 - exp(-exp(scale1 + scale2 x ln(-ln(1 - uncalibrated risk)))).
# Checked against the R package RiskScorescvd and the coefficient bundle above (same digits)
# and the authors' Stata program (6 decimals, e.g. low-risk men -0.569857 and 0.747593, each
# rounding to the value here).
SCORE2_SCALES = {
    ("low", "men"): (-0.5699, 0.7476), ("low", "women"): (-0.7380, 0.7019),
    ("moderate", "men"): (-0.1565, 0.8009), ("moderate", "women"): (-0.3143, 0.7701),
    ("high", "men"): (0.3207, 0.9360), ("high", "women"): (0.5710, 0.9369),
    ("very high", "men"): (0.5836, 0.8294), ("very high", "women"): (0.9412, 0.8329),
}

# SCORE2-OP, sex-specific coefficients, ten-year baseline survival and the mean linear
# predictor subtracted before the baseline is applied: SCORE2-OP paper, Supplementary material
# (table of the model coefficients and baseline survival of the CONOR derivation); transformed
# predictors: age (years - 73), SBP (mmHg - 150), total cholesterol (mmol/l - 6), HDL
# cholesterol (mmol/l - 1.4), smoking and diabetes 1/0, each with its interaction with age.
# The table number of that supplement could not be read while deriving these data; the values
# are those the authors' Stata program score2oprisk names "rounded coefficients as published"
# (its full-precision values, e.g. 0.0633767915 for men's age, round to them), and agree with
# the R package RiskScorescvd and the Python package cvd_risk (SCORE2OP). Women's mean linear
# predictor is 0.2288 in the authors' program (full precision 0.2287676); the two third-party
# sources write 0.229, the same value to three decimals. Baseline survival: 1 - 0.2424 and
# 1 - 0.1918 in the authors' program, 0.7576 and 0.8082 in both other sources.
SCORE2OP_COEF = {
    "men": {"age": 0.0634, "smoking": 0.3524, "sbp": 0.0094, "diabetes": 0.4245, "chol": 0.0850,
            "hdl": -0.3564, "smoking_age": -0.0247, "sbp_age": -0.0005, "diabetes_age": -0.0174,
            "chol_age": 0.0073, "hdl_age": 0.0091, "s0": 0.7576, "mean": 0.0929},
    "women": {"age": 0.0789, "smoking": 0.4921, "sbp": 0.0102, "diabetes": 0.6010, "chol": 0.0605,
              "hdl": -0.3040, "smoking_age": -0.0255, "sbp_age": -0.0004, "diabetes_age": -0.0107,
              "chol_age": -0.0009, "hdl_age": 0.0154, "s0": 0.8082, "mean": 0.2288},
}
SCORE2OP_CENTRE = {"age": (73.0, 1.0), "sbp": (150.0, 1.0), "chol": (6.0, 1.0), "hdl": (1.4, 1.0)}

# SCORE2-OP region recalibration (scale1, scale2), published to 2 decimals: SCORE2-OP paper,
# Supplementary material (recalibration table). Checked against RiskScorescvd and cvd_risk
# (same digits) and the authors' Stata program (6 decimals, e.g. low-risk men -0.343484 and
# 1.193038, each rounding to the value here).
SCORE2OP_SCALES = {
    ("low", "men"): (-0.34, 1.19), ("low", "women"): (-0.52, 1.01),
    ("moderate", "men"): (0.01, 1.25), ("moderate", "women"): (-0.10, 1.10),
    ("high", "men"): (0.08, 1.15), ("high", "women"): (0.38, 1.09),
    ("very high", "men"): (0.05, 0.70), ("very high", "women"): (0.38, 0.69),
}

# Worked examples of the SCORE2 paper. A 50-year-old smoker with SBP 140 mmHg, total
# cholesterol 5.5 mmol/l and HDL 1.3 mmol/l (abstract, p. 2439): 10-year risk in the low,
# moderate, high and very high-risk regions, in per cent to one decimal (the abstract gives the
# low and very high figures; the moderate and high ones are the equations' own, rounded). The
# same person with cholesterol 6.3 and HDL 1.4, Supplementary Methods Table 4, which works the
# equations step by step: risks as fractions to 4 decimals as an independent R implementation
# of that supplement quotes them in its own checks; the table rounds every step to 4 decimals,
# so its last digit may differ by one (that source notes it for women, low and very high risk).
SCORE2_EXAMPLE = {"men": (5.9, 7.6, 8.1, 14.0), "women": (4.2, 5.1, 6.9, 13.7)}
SCORE2_TABLE4 = {"men": (0.0631, 0.0811, 0.0881, 0.1506), "women": (0.0433, 0.0523, 0.0713, 0.1413)}

# The model's factors: risk id, coefficient key, and the published transformation. Smoking and
# diabetes enter as 1/0 (centre 0, unit 1).
S2_FACTORS = (
    (SBP, "sbp"), (CHOLESTEROL, "chol"), (19, "hdl"), (SMOKING, "smoking"), (DIABETES, "diabetes"),
)
HDL = 19
# Coefficient types of the SCORE2 models beyond Beta, Const, Inter (Values."Type"):
S2_AGE_TYPE, OP_BETA_TYPE, OP_CONST_TYPE, OP_AGE_TYPE = 4, 5, 6, 7
# The square of the transformed eGFR, a coefficient type of the diabetic tables alone.
DM_SQUARE_TYPE = 8

# ---- SCORE2-Diabetes --------------------------------------------------------------------------
#
# People with type 2 diabetes aged 40 to 69: SCORE2 extended by the age at diabetes diagnosis,
# HbA1c and eGFR, recalibrated to the same four regions. From 70 years SCORE2-OP with its
# diabetes term stays in force, as the 2021 and 2023 ESC guidelines use them.

SCORE2DM_SOURCE = (
    "SCORE2-Diabetes Working Group and the ESC Cardiovascular Risk Collaboration. SCORE2-Diabetes: "
    "10-year cardiovascular risk estimation in type 2 diabetes in Europe. Eur Heart J "
    "2023;44:2544-2556, doi:10.1093/eurheartj/ehad260")
DIABETES_2023 = (
    "Marx N, Federici M, Schutt K, et al. 2023 ESC Guidelines for the management of cardiovascular "
    "disease in patients with diabetes. Eur Heart J 2023;44:4043-4140")

# Sex-specific log subdistribution hazard ratios of the SCORE2-Diabetes model, SCORE2-Diabetes
# paper, supplementary material, table of the model coefficients (four decimals); the rounded
# subdistribution hazard ratios of the paper's table of risk factor associations (two decimals)
# are what each value rounds to. Transformations as SCORE2 (age (years - 60) / 5, SBP
# (mmHg - 120) / 20, total cholesterol mmol/l - 6, HDL (mmol/l - 1.3) / 0.5, smoking and
# diabetes 1/0) and, for the diabetes-related factors, age at diagnosis (years - 50) / 5,
# HbA1c (mmol/mol - 31) / 9.34, eGFR (ln(ml/min/1.73 m2) - 4.5) / 0.15 with its square, and
# the interactions of HbA1c and eGFR with the transformed age. Baseline survival S0(10) and
# the region scales are those of SCORE2 (same table and Supplementary Methods Table 3 of
# SCORE2), which the authors' program applies unchanged.
# The supplement could not be read while deriving these data; the values come from the two
# sources below, which agree, and are checked against the figures the paper prints itself.
# Sources compared: the authors' Stata program score2dmrisk (S Kaptoge, L Pennells, S Read,
# University of Cambridge, 2022), which writes each coefficient as the SCORE2 one plus the
# diabetes model's adjustment (men's HDL -0.2698 + 0.1611 = -0.1087) and carries the published
# rounded hazard ratios for comparison, and the R package RiskScorescvd (SCORE2_Diabetes), which
# writes the four-decimal values as below. They agree on every coefficient and its sex; the
# sums of the Stata program differ from the four-decimal values in the last digit at most (men's
# SBP 0.1323, women's SBP 0.1422, cholesterol 0.1128, SBP x age -0.0166, HDL x age 0.0187,
# smoking x age -0.1121), the rounding of two already rounded parts. A third public
# implementation (JavaScript) assigns HDL, SBP x age, cholesterol x age, eGFR squared and HbA1c x
# age to the other sex; the paper's hazard ratio table settles it: HDL 0.90 for men and 0.85 for
# women (exp(-0.1087) = 0.897, exp(-0.1568) = 0.855), SBP x age 0.97 and 0.98, HbA1c x age 0.99
# and 0.98, as this table has them. See data/score/README.md.
SCORE2DM_COEF = {
    "men": {"age": 0.5368, "smoking": 0.4774, "sbp": 0.1322, "diabetes": 0.6457, "chol": 0.1102,
            "hdl": -0.1087, "smoking_age": -0.0672, "sbp_age": -0.0268, "diabetes_age": -0.0983,
            "chol_age": -0.0181, "hdl_age": 0.0095, "agediab": -0.0998, "hba1c": 0.0955,
            "egfr": -0.0591, "egfr_sq": 0.0058, "hba1c_age": -0.0134, "egfr_age": 0.0115, "s0": 0.9605},
    "women": {"age": 0.6624, "smoking": 0.6139, "sbp": 0.1421, "diabetes": 0.8096, "chol": 0.1127,
              "hdl": -0.1568, "smoking_age": -0.1122, "sbp_age": -0.0167, "diabetes_age": -0.1272,
              "chol_age": -0.0200, "hdl_age": 0.0186, "agediab": -0.1180, "hba1c": 0.1173,
              "egfr": -0.0640, "egfr_sq": 0.0062, "hba1c_age": -0.0196, "egfr_age": 0.0169, "s0": 0.9776},
}
# Centre and unit of the diabetes-related factors; eGFR enters through its natural logarithm.
SCORE2DM_CENTRE = {"agediab": (50.0, 5.0), "hba1c": (31.0, 9.34), "egfr": (4.5, 0.15)}

# Risk ids of the diabetes-related values (Risks.rec): age at diabetes diagnosis (a base
# value, years), HbA1c (mmol/mol) and eGFR (ml/min/1.73 m2), measured at each examination.
AGE_DIABETES, HBA1C, EGFR = 34, 35, 36
DM_FACTORS = ((AGE_DIABETES, "agediab"), (HBA1C, "hba1c"), (EGFR, "egfr"))

# Published figures of the paper: the abstract gives, for the moderate-risk region, 11 % for a
# 60-year-old man, non-smoker, with type 2 diabetes diagnosed at 60, average conventional risk
# factors (SBP 140 mmHg, total cholesterol 5.5 mmol/l, HDL 1.3 mmol/l), HbA1c 50 mmol/mol and eGFR
# 90 ml/min/1.73 m2, and 17 % for a like man diagnosed at 50 with HbA1c 70 mmol/mol and eGFR 60.
# The structured graphical abstract gives both people, men and women, in every region (per
# cent to one decimal, low, moderate, high, very high), as the R package's tests quote them.
SCORE2DM_EXAMPLES = (
    # (sex, age at diagnosis, HbA1c, eGFR): risks of the four regions
    (("men", 60, 50, 90), (8.4, 11.0, 12.5, 20.3)),
    (("women", 60, 50, 90), (6.1, 7.6, 11.1, 20.6)),
    (("men", 50, 70, 60), (12.9, 17.2, 21.0, 31.2)),
    (("women", 50, 70, 60), (9.8, 12.7, 20.4, 34.0)),
)
SCORE2DM_ABSTRACT = ((60, 50, 90, 11), (50, 70, 60, 17))  # moderate-risk man, whole per cent


def s2_transform(centres, key, value):
    centre, unit = centres.get(key, (0.0, 1.0))
    return (value - centre) / unit


def score2_published(region, sex, age, smoker, sbp, chol, hdl, diabetes, agediab=None, hba1c=None, egfr=None):
    """The published ten-year risk (fraction), computed as the papers write it: SCORE2-Diabetes
    for a person with diabetes below 70 years, else SCORE2 or SCORE2-OP."""
    old = age >= S2_OP_FROM
    dm = diabetes and not old
    coef = (SCORE2OP_COEF if old else SCORE2DM_COEF if dm else SCORE2_COEF)[sex]
    centres = SCORE2OP_CENTRE if old else SCORE2_CENTRE
    a = s2_transform(centres, "age", age)
    z = {"smoking": smoker, "diabetes": diabetes, "sbp": s2_transform(centres, "sbp", sbp),
         "chol": s2_transform(centres, "chol", chol), "hdl": s2_transform(centres, "hdl", hdl)}
    x = coef["age"] * a + sum(coef[k] * v + coef[k + "_age"] * a * v for k, v in z.items())
    if dm:
        d = s2_transform(SCORE2DM_CENTRE, "agediab", agediab)
        h = s2_transform(SCORE2DM_CENTRE, "hba1c", hba1c)
        e = s2_transform(SCORE2DM_CENTRE, "egfr", math.log(egfr))
        x += (coef["agediab"] * d + coef["hba1c"] * h + coef["egfr"] * e + coef["egfr_sq"] * e * e +
              coef["hba1c_age"] * h * a + coef["egfr_age"] * e * a)
    if old:
        x -= coef["mean"]
    uncalibrated = 1.0 - coef["s0"] ** math.exp(x)
    scale1, scale2 = (SCORE2OP_SCALES if old else SCORE2_SCALES)[(region, sex)]
    return 1.0 - math.exp(-math.exp(scale1 + scale2 * math.log(-math.log(1.0 - uncalibrated))))


def s2_sex_of_group(group):
    return GROUPS[group][1]


def s2_coefficients(model, variant):
    """(risk, type) -> six values, one per group (men in the even, women in the odd groups)."""
    region = S2_REGION[model]
    table = {}
    for risk, key in S2_FACTORS:
        if risk == DIABETES and variant != "_D":
            continue
        rows = {t: [] for t in range(1, 8)}
        for group, _, _ in GROUPS:
            sex = s2_sex_of_group(group)
            k = SCORE2_SCALES[(region, sex)][1]
            k_op = SCORE2OP_SCALES[(region, sex)][1]
            centre, unit = SCORE2_CENTRE.get(key, (0.0, 1.0))
            centre_op, unit_op = SCORE2OP_CENTRE.get(key, (0.0, 1.0))
            age_unit, age_unit_op = SCORE2_CENTRE["age"][1], SCORE2OP_CENTRE["age"][1]
            young = (SCORE2DM_COEF if variant == "_D" else SCORE2_COEF)[sex]
            rows[BETA_TYPE].append(k * young[key] / unit)
            rows[CONST_TYPE].append(centre)
            rows[INTER_TYPE].append(0.0)
            rows[S2_AGE_TYPE].append(k * young[key + "_age"] / (unit * age_unit))
            rows[OP_BETA_TYPE].append(k_op * SCORE2OP_COEF[sex][key] / unit_op)
            rows[OP_CONST_TYPE].append(centre_op)
            rows[OP_AGE_TYPE].append(k_op * SCORE2OP_COEF[sex][key + "_age"] / (unit_op * age_unit_op))
        for kind, values in rows.items():
            table[(risk, kind)] = values
    # Weight and BMI take part only for their treatment goals; SCORE2 has no term for them.
    for risk in (WEIGHT, BMI):
        for kind in (BETA_TYPE, CONST_TYPE, INTER_TYPE):
            table[(risk, kind)] = [0.0] * len(GROUPS)
    if variant == "_D":
        table.update(dm_coefficients(model))
    return table


def dm_coefficients(model):
    """(risk, type) -> six values of the diabetes-related factors, SCORE2-Diabetes below 70:
    Beta = scale2 x b / u and Const the centre (eGFR: of its natural logarithm), type 4 =
    scale2 x b(age interaction) / (u x 5), eGFR's square type 8 = scale2 x b(square) / u^2."""
    region = S2_REGION[model]
    age_unit = SCORE2_CENTRE["age"][1]
    table = {}
    for risk, key in DM_FACTORS:
        centre, unit = SCORE2DM_CENTRE[key]
        rows = {BETA_TYPE: [], CONST_TYPE: [], INTER_TYPE: [], S2_AGE_TYPE: []}
        if risk == EGFR:
            rows[DM_SQUARE_TYPE] = []
        for group, _, _ in GROUPS:
            sex = s2_sex_of_group(group)
            k = SCORE2_SCALES[(region, sex)][1]
            c = SCORE2DM_COEF[sex]
            rows[BETA_TYPE].append(k * c[key] / unit)
            rows[CONST_TYPE].append(centre)
            rows[INTER_TYPE].append(0.0)
            rows[S2_AGE_TYPE].append(k * c.get(key + "_age", 0.0) / (unit * age_unit))
            if risk == EGFR:
                rows[DM_SQUARE_TYPE].append(k * c["egfr_sq"] / (unit * unit))
        for kind, values in rows.items():
            table[(risk, kind)] = values
    return table


def s2_constant(model, sex, age, variant="_P"):
    """The calibrated log cumulative hazard of the reference person at that age: the age term
    and the baseline of the published equation, recalibrated, so that the ten-year risk is
    1 - exp(-exp(constant + scale2 x the factors' terms))."""
    region = S2_REGION[model]
    if age >= S2_OP_FROM:
        coef = SCORE2OP_COEF[sex]
        scale1, scale2 = SCORE2OP_SCALES[(region, sex)]
        x = coef["age"] * s2_transform(SCORE2OP_CENTRE, "age", age) - coef["mean"]
    else:
        # Patients with diabetes below 70: SCORE2-Diabetes, its own age term on SCORE2's scales.
        coef = (SCORE2DM_COEF if variant == "_D" else SCORE2_COEF)[sex]
        scale1, scale2 = SCORE2_SCALES[(region, sex)]
        x = coef["age"] * s2_transform(SCORE2_CENTRE, "age", age)
    return scale1 + scale2 * (math.log(-math.log(coef["s0"])) + x)


def s2_baseline(model, sex, variant="_P"):
    """Whole age -> B(age), ages 40..99, so that B(a + 10) / B(a) = exp(-exp(constant(a))) for
    every age a the models cover. The first ten ages spread the hazard of age 40 evenly; each
    later value is the one ten years before times that age's ten-year ratio."""
    hazard = {a: math.exp(s2_constant(model, sex, a, variant)) for a in S2_AGES}
    cumulative = {}
    first = S2_AGES[0]
    for a in range(first, first + S2_HORIZON):
        cumulative[a] = hazard[first] * (a - first) / S2_HORIZON
    for a in range(first + S2_HORIZON, S2_AGES[-1] + S2_HORIZON + 1):
        cumulative[a] = cumulative[a - S2_HORIZON] + hazard[a - S2_HORIZON]
    return {a: math.exp(-h) for a, h in cumulative.items()}


def s2_check_baselines():
    """The calculation's survival table must fall with age; returns the number of curves."""
    count = 0
    for model in S2_MODELS:
        for sex in ("men", "women"):
            for variant in ("_P", "_D"):
                b = s2_baseline(model, sex, variant)
                ages = sorted(b)
                for lower, upper in zip(ages, ages[1:]):
                    if not (0 < b[upper] <= b[lower] <= 1):
                        raise SystemExit("SCORE2 baseline%s of model %d, %s rises from age %d to %d" %
                                         (variant, model, sex, lower, upper))
                count += 1
    return count


def s2_from_rows(model, variant, group, age, smoker, sbp, chol, hdl, diabetes, agediab=None, hba1c=None, egfr=None):
    """The calculation's risk from the rows as written (numbers read back from their text),
    the terms formed as the texts of Risks form them."""
    coef = s2_coefficients(model, variant)
    sex = s2_sex_of_group(group)
    base = s2_baseline(model, sex, variant)

    def c(risk, kind):
        return float(num(coef[(risk, kind)][group]))

    values = {SBP: sbp, CHOLESTEROL: chol, HDL: hdl, SMOKING: smoker, DIABETES: diabetes}
    total = 0.0
    for risk, _ in S2_FACTORS:
        if risk == DIABETES and variant != "_D":
            continue
        x = values[risk]
        if age < S2_OP_FROM:
            total += (c(risk, BETA_TYPE) + c(risk, S2_AGE_TYPE) * (age - 60)) * (x - c(risk, CONST_TYPE))
        else:
            total += (c(risk, OP_BETA_TYPE) + c(risk, OP_AGE_TYPE) * (age - 73)) * (x - c(risk, OP_CONST_TYPE))
    if variant == "_D" and age < S2_OP_FROM:
        total += c(AGE_DIABETES, BETA_TYPE) * (agediab - c(AGE_DIABETES, CONST_TYPE))
        total += (c(HBA1C, BETA_TYPE) + c(HBA1C, S2_AGE_TYPE) * (age - 60)) * (hba1c - c(HBA1C, CONST_TYPE))
        z = math.log(egfr) - c(EGFR, CONST_TYPE)
        total += (c(EGFR, BETA_TYPE) + c(EGFR, S2_AGE_TYPE) * (age - 60)) * z + c(EGFR, DM_SQUARE_TYPE) * z * z
    ratio = float(num(base[age + S2_HORIZON])) / float(num(base[age]))
    return 1.0 - ratio ** math.exp(total)


def s2_report():
    """Checks the written rows against the published equations and the worked examples."""
    curves = s2_check_baselines()
    lines = ["SCORE2 baselines: %d curves fall with age" % curves]
    regions = ("low", "moderate", "high", "very high")
    for sex, group in (("men", 0), ("women", 1)):
        example = [100 * s2_from_rows(m, "_P", group, 50, 1, 140, 5.5, 1.3, 0) for m in S2_MODELS]
        table4 = [s2_from_rows(m, "_P", group, 50, 1, 140, 6.3, 1.4, 0) for m in S2_MODELS]
        for value, published in zip(example, SCORE2_EXAMPLE[sex]):
            if round(value, 1) != published:
                raise SystemExit("SCORE2 worked example, %s: %.3f %% is not the published %.1f %%" %
                                 (sex, value, published))
        for value, published in zip(table4, SCORE2_TABLE4[sex]):
            if abs(value - published) > 0.00015:
                raise SystemExit("SCORE2 Supplementary Table 4, %s: %.5f is not the published %.4f" %
                                 (sex, value, published))
        lines.append("worked example, %s (%s): %s %%" % (
            sex, ", ".join(regions), ", ".join("%.2f" % v for v in example)))
        lines.append("Supplementary Methods Table 4, %s: %s" % (sex, ", ".join("%.4f" % v for v in table4)))
    # SCORE2-Diabetes: the figures of the paper's abstract and graphical abstract.
    for (sex, agediab, hba1c, egfr), published in SCORE2DM_EXAMPLES:
        group = 0 if sex == "men" else 1
        values = [100 * s2_from_rows(m, "_D", group, 60, 0, 140, 5.5, 1.3, 1, agediab, hba1c, egfr)
                  for m in S2_MODELS]
        for value, figure in zip(values, published):
            if round(value, 1) != figure:
                raise SystemExit("SCORE2-Diabetes graphical abstract, %s diagnosed at %d, HbA1c %d, eGFR %d:"
                                 " %.3f %% is not the published %.1f %%" % (sex, agediab, hba1c, egfr, value, figure))
        lines.append("SCORE2-Diabetes graphical abstract, %s of 60 diagnosed at %d, HbA1c %d, eGFR %d (%s): %s %%" % (
            sex, agediab, hba1c, egfr, ", ".join(regions), ", ".join("%.2f" % v for v in values)))
    for agediab, hba1c, egfr, figure in SCORE2DM_ABSTRACT:
        value = 100 * s2_from_rows(S2_MODERATE, "_D", 0, 60, 0, 140, 5.5, 1.3, 1, agediab, hba1c, egfr)
        if round(value) != figure:
            raise SystemExit("SCORE2-Diabetes abstract: %.3f %% is not the published %d %%" % (value, figure))
    worst = 0.0
    for model in S2_MODELS:
        for variant in ("_P", "_D"):
            for group in range(len(GROUPS)):
                sex = s2_sex_of_group(group)
                for age in S2_AGES:
                    for smoker in (0, 1):
                        for sbp in (100, 140, 180):
                            for chol in (3.0, 6.0, 9.0):
                                for hdl in (0.8, 1.6):
                                    diabetes = 1 if variant == "_D" else 0
                                    published = score2_published(S2_REGION[model], sex, age, smoker, sbp,
                                                                 chol, hdl, diabetes, 55, 58, 85)
                                    rows = s2_from_rows(model, variant, group, age, smoker, sbp, chol, hdl,
                                                        diabetes, 55, 58, 85)
                                    worst = max(worst, abs(rows - published))
    lines.append("written rows against the published equations, ages 40-89, every model, group and"
                 " variant: worst difference %.2e percentage points" % (100 * worst))
    # The diabetes-related values over their range, every model and group, ages 40-69.
    worst_dm = 0.0
    for model in S2_MODELS:
        for group in range(len(GROUPS)):
            sex = s2_sex_of_group(group)
            for age in range(40, S2_OP_FROM):
                for agediab in (20, 50, age):
                    for hba1c in (30, 53, 90):
                        for egfr in (15, 60, 90, 130):
                            for smoker, sbp, chol, hdl in ((0, 120, 6.0, 1.3), (1, 165, 7.5, 0.9)):
                                published = score2_published(S2_REGION[model], sex, age, smoker, sbp, chol, hdl, 1,
                                                             agediab, hba1c, egfr)
                                rows = s2_from_rows(model, "_D", group, age, smoker, sbp, chol, hdl, 1,
                                                    agediab, hba1c, egfr)
                                worst_dm = max(worst_dm, abs(rows - published))
    if 100 * worst_dm > 1e-9:
        raise SystemExit("SCORE2-Diabetes rows differ from the published equation by %.2e percentage points" %
                         (100 * worst_dm))
    lines.append("SCORE2-Diabetes rows against the published equation, ages 40-69, age at diagnosis,"
                 " HbA1c and eGFR over their range: worst difference %.2e percentage points" % (100 * worst_dm))
    return lines


def calcmodel_file():
    lines = [
        "The calculation models. 1 and 2: SCORE, ten-year risk of fatal cardiovascular disease",
        "(" + SOURCE + "),",
        "with the baselines of the low-risk and of the high-risk regions of Europe; reachable with",
        "veltotool calc --model, no region uses them. 3 to 6: SCORE2 (ages 40 to 69) and SCORE2-OP",
        "(70 to 89), ten-year risk of fatal and non-fatal cardiovascular events, calibrated to the",
        "low, moderate, high and very high-risk regions of the 2021 ESC guideline. Danmark and the",
        "United Kingdom use model 3, Deutschland model 4, Polska model 5.",
    ]
    rows = ["%d | SCORE, low-risk regions" % LOW, "%d | SCORE, high-risk regions" % HIGH]
    rows += ["%d | SCORE2 and SCORE2-OP, %s-risk region" % (m, S2_REGION[m]) for m in S2_MODELS]
    return header("CalcModel: the calculation models", lines) + \
        "%columns CalcID | Description\n" + "\n".join(rows) + "\n"


def calchorizon_file():
    lines = [
        "The horizons a model is defined for. SCORE2 and SCORE2-OP are published for ten years",
        "(SCORE2-OP also for five, with a baseline these data do not hold), and their baseline",
        "tables give the risk for ten years alone: they are offered and calculated for 10 only.",
        "SCORE (models 1 and 2) has no rows: every horizon of \"General\".\"Prediction\".",
    ]
    rows = ["%d | %d" % (m, S2_HORIZON) for m in S2_MODELS]
    return header("CalcHorizon: the horizons of the models that name them", lines) + \
        "%columns CalcID | Years\n" + "\n".join(rows) + "\n"


# Risk 9, earlier heart disease (its pick value 1 is Yes).
HEART_DISEASE = 9
HEART_DISEASE_REASON = ("Unable to calculate the risk. The model is for people without earlier heart "
                        "disease.")


def calcexclusion_file():
    lines = [
        "The patients a model gives no risk for: a stored value of a risk (the patient's base value,",
        "else the examination's value) that excludes the patient, and the sentence the program",
        "shows instead of the figures (translated through the dictionary). SCORE, SCORE2 and",
        "SCORE2-OP estimate the risk of people without cardiovascular disease (primary",
        "prevention); after earlier heart disease the risk is very high whatever they say (2021",
        "ESC Guidelines on cardiovascular disease prevention, Eur Heart J 2021;42:3227-3337).",
    ]
    rows = ["%d | %d | 1 | %s" % (m, HEART_DISEASE, HEART_DISEASE_REASON) for m in (LOW, HIGH) + S2_MODELS]
    return header("CalcExclusion: the patients the models are not made for", lines) + \
        "%columns CalcID | Risk id | Value | Reason\n" + "\n".join(rows) + "\n"


def png(width, height, pixels):
    """An 8-bit RGBA PNG from rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def logo():
    """A red heart with a white pulse line, 96 x 96, edges smoothed by 4 x 4 sampling."""
    size, samples = 96, 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            inside = line = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = ((px + (sx + 0.5) / samples) / size - 0.5) * 2.6
                    y = (0.5 - (py + (sy + 0.5) / samples) / size) * 2.6 + 0.15
                    if (x * x + y * y - 1) ** 3 - x * x * y ** 3 <= 0:
                        inside += 1
                        # a pulse: flat, a spike up and down, flat again
                        t = x
                        if -0.25 <= t <= 0.0:
                            pulse = 0.1 + (0.25 + t) * 2.8
                        elif 0.0 < t <= 0.25:
                            pulse = 0.8 - t * 4.4
                        elif 0.25 < t <= 0.4:
                            pulse = -0.3 + (t - 0.25) * 2.7
                        else:
                            pulse = 0.1
                        if abs(y - pulse) < 0.07:
                            line += 1
            n = samples * samples
            alpha = round(255 * inside / n)
            if inside == 0:
                row.append((0, 0, 0, 0))
            else:
                white = line / inside
                red = (200, 16, 46)
                row.append(tuple(round(c + (255 - c) * white) for c in red) + (alpha,))
        rows.append(row)
    return png(size, size, rows)


def main():
    fits = {}
    report = []
    summary = []
    for model in (LOW, HIGH):
        for sex in ("men", "women"):
            coef = fits[(model, sex)] = fit_total(model, sex)
            worst, mean, where = fit_errors(model, sex, coef)
            extra = math.log(DIABETES_HR[sex])
            dworst, dmean, _ = fit_errors(model, sex, coef, extra)
            dtop = max(total_target(model, sex, *point, extra) for point in grid())
            region = "low-risk" if model == LOW else "high-risk"
            report.append("  %s %s: smoking %s, cholesterol %s, pressure %s" % (
                region, sex, num(round(coef[0], 12)), num(round(coef[1], 12)), num(round(coef[2], 12))))
            report.append("    error (percentage points): worst %.3f, mean %.3f (worst at age %d,"
                          " smoker %d, cholesterol %g, pressure %g: SCORE %.2f %%, group %.2f %%);"
                          " with diabetes (Values_D) worst %.3f, mean %.3f, where the summed SCORE risk"
                          " reaches %.1f %%" % (
                              worst, mean, where[0], where[1], where[2], where[3], where[4], where[5],
                              dworst, dmean, dtop))
            summary.append("%s %s: coefficients %.6f %.6f %.6f; worst %.3f, mean %.4f; diabetic worst %.3f,"
                           " mean %.4f" % (region, sex, coef[0], coef[1], coef[2], worst, mean, dworst, dmean))
    # Coefficients are stored to 12 decimals, as the comments print them.
    fits = {k: [round(c, 12) for c in v] for k, v in fits.items()}
    for variant in ("_P", "_D"):
        write(os.path.join(MODEL, "Baseline%s.rec" % variant), baseline_file(variant))
        write(os.path.join(MODEL, "Values%s.rec" % variant), values_file(variant, fits, report))
        write(os.path.join(MODEL, "Risks%s.rec" % variant), risks_file(variant))
        write(os.path.join(MODEL, "Group%s.rec" % variant), group_file(variant))
    write(os.path.join(MODEL, "Colors.rec"), colors_file())
    write(os.path.join(MODEL, "CalcModel.rec"), calcmodel_file())
    write(os.path.join(MODEL, "CalcHorizon.rec"), calchorizon_file())
    write(os.path.join(MODEL, "CalcExclusion.rec"), calcexclusion_file())
    with open(os.path.join(DATA, "logo.png"), "wb") as f:
        f.write(logo())
    for line in summary + s2_report():
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
