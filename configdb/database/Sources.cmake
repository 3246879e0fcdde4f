set(CONFIGDB_DATABASE_SOURCES
  configdb/database/AssembleDatabase.cpp
  configdb/database/ExToken.cpp
  configdb/database/ImageValidation.cpp
  configdb/database/SkuPatches.cpp
  configdb/database/TokenSize.cpp
  configdb/database/TokenValue.cpp
)
