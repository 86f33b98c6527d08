' No default reader stored: card members stop at the automatic open with the reader
' interface's code and send no card command.
Dim c : Set c = CreateObject("Pelm.nvAmbrel")
Eq c.DefaultReader, "", "DefaultReader with nothing stored"
Eq c.LastErr, 0, "DefaultReader read LastErr"
Shows c.ReadEeprom(256, 16), "EMPTY", "ReadEeprom without a default reader"
Errors c, TAL_ERROR_UNKOWN_READER, 36864, 0, "ReadEeprom without a default reader"
Eq c.EepromSize, 0, "EepromSize without a default reader"
Eq c.LastErr, TAL_ERROR_UNKOWN_READER, "EepromSize LastErr"
Eq c.OpenFile("\X", &H30 + 4, 0), 0, "OpenFile whose reader cannot be opened"
Shows c.Connect, "EMPTY", "Connect without a default reader"
Eq c.WaitCard(10), TAL_ERROR_UNKOWN_READER, "WaitCard without a default reader"
Finish
