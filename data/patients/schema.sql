-- The patient database ("VeltoPatients"): patients, their base values, their examinations
-- ("journals") with the measured values and treatment goals, and the doctors' names offered for
-- a journal. Values are stored in the model's store units. The template build runs this file
-- and then loads the rows of every <Table>.rec beside it; a database made from this file alone
-- is an empty archive ready for use.

CREATE TABLE "Patient" (
    "Patient id"  INTEGER PRIMARY KEY AUTOINCREMENT,
    "Identity"    VARCHAR(20),
    "Auto"        INTEGER,
    "Birth date"  DATETIME,
    "Sequence id" VARCHAR(4),
    "First name"  VARCHAR(30),
    "Last name"   VARCHAR(30),
    "Export"      BOOLEAN NOT NULL,
    "Test"        BOOLEAN NOT NULL
);
-- A patient is the same patient when birth date and sequence id are equal.
CREATE UNIQUE INDEX "Birth date;Sequence id" ON "Patient" ("Birth date", "Sequence id");

-- Patient-level values (sex, height, diabetes ...): one row per patient and risk factor.
CREATE TABLE "Base" (
    "Patient id"  INTEGER NOT NULL,
    "Risk id"     INTEGER NOT NULL,
    "Examination" FLOAT,
    PRIMARY KEY ("Patient id", "Risk id")
);
CREATE INDEX "Patient id" ON "Base" ("Patient id");

CREATE TABLE "Journal" (
    "Journal id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "Patient id" INTEGER,
    "Date"       DATETIME,
    "Doctor"     VARCHAR(50),
    "Memo"       TEXT,
    "CalcID"     INTEGER
);
CREATE INDEX "Patient id;Date;Journal id" ON "Journal" ("Patient id", "Date", "Journal id");
-- Journal 1 is the medication catalogue's pseudo-journal: its medication links (the "ItemLink"
-- rows of journal 1 in the model database) list which items belong to which group. Every patient
-- database holds it from the start, belonging to no patient, so no examination can get its
-- number, take the catalogue for its own medication or delete it with itself.
INSERT INTO "Journal" ("Journal id", "Patient id", "Date", "Doctor", "Memo", "CalcID")
VALUES (1, NULL, NULL, NULL, 'Medication catalogue', NULL);

-- Values measured at an examination and their treatment goals: one row per journal and risk.
CREATE TABLE "Exam" (
    "Journal id"  INTEGER NOT NULL,
    "Risk id"     INTEGER NOT NULL,
    "Examination" FLOAT,
    "Treatment"   FLOAT,
    "Transferred" BOOLEAN,
    PRIMARY KEY ("Journal id", "Risk id")
);
CREATE INDEX "Journal id" ON "Exam" ("Journal id");

CREATE TABLE "Doctors" (
    "Doctor id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "Name"      VARCHAR(50)
);
