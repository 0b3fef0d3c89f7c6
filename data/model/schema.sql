-- The model database ("VeltoCalc"): risk factor definitions and the calculation models that use
-- them, countries with their names, colours and text compositions, unit conversions, identity
-- rules, the medication catalogue and the exchange formats. The template build runs this file
-- and then loads the rows of every <Table>.rec beside it. Names are written exactly as the
-- program reads them; declared types are the ones the table layer maps to field types.
-- Tables that follow the diabetes switch exist twice, "_P" (no diabetes) and "_D" (diabetes);
-- the plain "Risks" is the risk definition itself and is read unswitched.

CREATE TABLE "General" (
    "Validation"   VARCHAR(20),
    "Version"      VARCHAR(20),
    "Absolute min" FLOAT,
    "Absolute max" FLOAT,
    "Prediction"   VARCHAR(50),
    "PrintLogo"    VARCHAR(100)
);

CREATE TABLE "Country" (
    "Country id"          INTEGER PRIMARY KEY AUTOINCREMENT,
    "Name"                VARCHAR(50),
    "Separator name"      VARCHAR(1),
    "ISOLanguage"         VARCHAR(5),
    "CalcID"              INTEGER,
    "Program title"       VARCHAR(40),
    "Splash title"        VARCHAR(40),
    "Print title"         VARCHAR(40),
    "SplashMessage"       TEXT,
    "AboutMessage"        TEXT,
    "ScaleFactor"         SMALLINT,
    "HelpFile"            VARCHAR(20),
    "Enabled"             BOOLEAN,
    "BirthDateFormat"     VARCHAR(15),
    "PatientIdValidation" VARCHAR(20),
    "PatientIdAutoNumber" BOOLEAN,
    "PredictionYears"     SMALLINT
);

-- Type 1: the risk's name in the country's language; 2: its pick definition; 3: its display
-- unit. One row per country, risk and type: the locale name is found by that key.
CREATE TABLE "Names" (
    "Country id" INTEGER NOT NULL,
    "Risk id"    INTEGER NOT NULL,
    "Type"       INTEGER NOT NULL,
    "Name"       VARCHAR(50),
    PRIMARY KEY ("Country id", "Risk id", "Type")
);

-- Risk-level bands of a country, each reaching up to its "Max" per cent.
CREATE TABLE "Colors" (
    "Country id" INTEGER,
    "Max"        INTEGER,
    "Text"       VARCHAR(50),
    "Color"      INTEGER
);

-- The risk factor definitions, shared by every calculation model. "Min"/"Max" are plausibility
-- limits (a value outside is confirmed with the user), "Absolute min"/"Absolute max" the limits
-- of what can be measured at all (a value not strictly between them is refused).
CREATE TABLE "Risks" (
    "Risk id"      INTEGER PRIMARY KEY AUTOINCREMENT,
    "Name"         VARCHAR(50),
    "Obsolete"     BOOLEAN,
    "Group"        SMALLINT,
    "Type"         SMALLINT,
    "Color"        INTEGER,
    "Default"      VARCHAR(50),
    "Decimals"     SMALLINT,
    "Dependent"    VARCHAR(100),
    "Expression"   TEXT,
    "Adjust"       TEXT,
    "Min"          FLOAT,
    "Max"          FLOAT,
    "UnitCategory" VARCHAR(30),
    "UnitName"     VARCHAR(15),
    "Absolute min" FLOAT,
    "Absolute max" FLOAT
);

-- How each calculation model uses a risk factor: its score term and treatment goal.
CREATE TABLE "Risks_P" (
    "Risk id"       INTEGER NOT NULL,
    "CalcID"        INTEGER NOT NULL,
    "Active"        BOOLEAN NOT NULL,
    "Visible"       BOOLEAN NOT NULL,
    "Enabled"       BOOLEAN,
    "Expression"    TEXT,
    "Adjust"        TEXT,
    "NotUsedInCalc" BOOLEAN,
    PRIMARY KEY ("CalcID", "Risk id")
);

CREATE TABLE "Risks_D" (
    "Risk id"       INTEGER NOT NULL,
    "CalcID"        INTEGER NOT NULL,
    "Active"        BOOLEAN NOT NULL,
    "Visible"       BOOLEAN NOT NULL,
    "Enabled"       BOOLEAN,
    "Expression"    TEXT,
    "Adjust"        TEXT,
    "NotUsedInCalc" BOOLEAN,
    PRIMARY KEY ("CalcID", "Risk id")
);

-- Coefficients: "Type" 1 Beta, 2 Const, 3 Inter; for one model, risk and type one row per
-- group, the groups in "Value id" order.
CREATE TABLE "Values_P" (
    "Value id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "Risk id"  INTEGER,
    "Type"     SMALLINT,
    "Value"    FLOAT,
    "CalcID"   INTEGER
);

CREATE TABLE "Values_D" (
    "Value id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "Risk id"  INTEGER,
    "Type"     SMALLINT,
    "Value"    FLOAT,
    "CalcID"   INTEGER
);

-- Baseline survival by group and age.
CREATE TABLE "Baseline_P" (
    "BaselineId" INTEGER PRIMARY KEY AUTOINCREMENT,
    "Group"      INTEGER,
    "Age"        FLOAT,
    "Value"      FLOAT,
    "CalcID"     INTEGER
);

CREATE TABLE "Baseline_D" (
    "BaselineId" INTEGER PRIMARY KEY AUTOINCREMENT,
    "Group"      INTEGER,
    "Age"        FLOAT,
    "Value"      FLOAT,
    "CalcID"     INTEGER
);

CREATE TABLE "Group_P" (
    "Group" INTEGER NOT NULL PRIMARY KEY,
    "Name"  VARCHAR(50)
);

CREATE TABLE "Group_D" (
    "Group" INTEGER NOT NULL PRIMARY KEY,
    "Name"  VARCHAR(50)
);

-- Text compositions of a country for the work window and the report, chosen by "Type".
CREATE TABLE "Compose_P" (
    "Compose id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "Country id" INTEGER,
    "Name"       VARCHAR(100),
    "Type"       SMALLINT,
    "Expression" TEXT
);

CREATE TABLE "Compose_D" (
    "Compose id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "Country id" INTEGER,
    "Name"       VARCHAR(100),
    "Type"       SMALLINT,
    "Expression" TEXT
);

CREATE TABLE "CalcModel" (
    "CalcID"      INTEGER NOT NULL PRIMARY KEY,
    "Description" VARCHAR(50)
);

-- The horizons, in years, a calculation model is defined for, one row each. For a model with
-- rows here the program offers and calculates only these (among "General"."Prediction"); a
-- model without rows takes every horizon.
CREATE TABLE "CalcHorizon" (
    "CalcID" INTEGER NOT NULL,
    "Years"  SMALLINT NOT NULL,
    PRIMARY KEY ("CalcID", "Years")
);

-- The patients a calculation model is not made for: a patient whose stored value of the risk
-- (base value, else examination value) equals "Value" gets no risk, and "Reason" (a native text
-- of the dictionary) says why. A model without rows here excludes nobody.
CREATE TABLE "CalcExclusion" (
    "CalcID"    INTEGER NOT NULL,
    "Risk id"   INTEGER NOT NULL,
    "Value"     FLOAT NOT NULL,
    "Reason"    VARCHAR(255) NOT NULL,
    PRIMARY KEY ("CalcID", "Risk id", "Value")
);

-- Unit conversions: "Expression" is a plain factor written with "." or a formula that
-- assigns RESULT from X. Table order decides which row converts first.
CREATE TABLE "UNITCNV" (
    "Category"   VARCHAR(30),
    "FromUnit"   VARCHAR(15),
    "ToUnit"     VARCHAR(15),
    "Expression" VARCHAR(255)
);

-- Patient identity rules, found by "Name".
CREATE TABLE "ID" (
    "Name"       VARCHAR(20),
    "Expression" TEXT,
    "Pattern"    VARCHAR(50)
);

-- Medication catalogue. ID 1 of "Item" and "ItemGroup" holds a caption; group 2 is reserved.
-- The "ItemLink" rows of pseudo-journal 1 say which items belong to which group; the rows of
-- real journals are the medication of an examination.
CREATE TABLE "Item" (
    "ID"   INTEGER PRIMARY KEY AUTOINCREMENT,
    "Name" VARCHAR(25),
    "Dose" FLOAT
);
CREATE INDEX "Name;Dose" ON "Item" ("Name", "Dose");

CREATE TABLE "ItemGroup" (
    "ID"   INTEGER PRIMARY KEY AUTOINCREMENT,
    "Name" VARCHAR(25)
);
CREATE INDEX "Name" ON "ItemGroup" ("Name");

CREATE TABLE "ItemLink" (
    "JournalID" INTEGER NOT NULL,
    "GroupID"   INTEGER NOT NULL,
    "ItemID"    INTEGER NOT NULL
);
CREATE UNIQUE INDEX "JournalID;GroupID;ItemID" ON "ItemLink" ("JournalID", "GroupID", "ItemID");

-- Exchange formats and the field layouts of their record types.
CREATE TABLE "EXCHANGE" (
    "Format"      VARCHAR(40),
    "Description" VARCHAR(100),
    "Category"    VARCHAR(20),
    "Enabled"     BOOLEAN,
    "Class"       VARCHAR(40),
    "Extension"   VARCHAR(10),
    "Internal"    BOOLEAN,
    "OEM"         BOOLEAN,
    "Date format" VARCHAR(20),
    "Encrypted"   BOOLEAN,
    "Scheme"      VARCHAR(20)
);

CREATE TABLE "SCHEME" (
    "Scheme"       VARCHAR(20) NOT NULL,
    "Record type"  VARCHAR(5) NOT NULL,
    "Field number" INTEGER NOT NULL,
    "Field name"   VARCHAR(40),
    "Field type"   VARCHAR(1),
    "Position"     INTEGER,
    "Length"       INTEGER,
    "Decimals"     INTEGER,
    PRIMARY KEY ("Scheme", "Record type", "Field number")
);
