#pragma once
// The definition tables of the scanner parameter record, its fields and the application
// settings records. Numbers below 1000 are the ones library code reads and writes directly,
// with the types it reads them as; numbers from 1000 on are the stand-in's own.
#include "host/model/Attribute.h"

namespace host::scanner::defs {

const Tz::AttrDefinition* record();
const Tz::AttrDefinition* inclinometer();
const Tz::AttrDefinition* messages();
const Tz::AttrDefinition* sensorPhaseShift();
const Tz::AttrDefinition* sensorTOF();
const Tz::AttrDefinition* basis();
const Tz::AttrDefinition* mirror();
const Tz::AttrDefinition* pc();
const Tz::AttrDefinition* camera();
const Tz::AttrDefinition* seamLineCorrection();
const Tz::AttrDefinition* exposureTable();
// The fields init(0, nullptr) creates: 0, 2 (phase shift), 3, 4, 5, 6.
const Tz::FieldDefinition* recordFields();

const Tz::AttrDefinition* appInterface();
const Tz::FieldDefinition* appInterfaceFields();
const Tz::AttrDefinition* scanSettings();
const Tz::FieldDefinition* scanSettingsFields();
const Tz::AttrDefinition* seamLineSettings();
const Tz::AttrDefinition* apdArtifactCompensationSettings();

// The model data container of an angular calibration's scan lines and its per-column field.
const Tz::AttrDefinition* calibData();
const Tz::AttrDefinition* calibDataColumn();

// One stored APD artifact.
const Tz::AttrDefinition* apdArtifactParams();

} // namespace host::scanner::defs
