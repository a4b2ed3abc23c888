// Every command of mothquill, in the order of its help: a new command is its
// own cmd_*.cpp defining a CommandDef, and one line here.
MQ_COMMAND(kSampleDumpCommand)
MQ_COMMAND(kPackCommand)
MQ_COMMAND(kFingerprintCommand)
MQ_COMMAND(kDuplicatesCommand)
MQ_COMMAND(kVanillaCommand)
MQ_COMMAND(kStatusCommand)
MQ_COMMAND(kBackupsCommand)
MQ_COMMAND(kRestoreCommand)
MQ_COMMAND(kExportAnimationCommand)
