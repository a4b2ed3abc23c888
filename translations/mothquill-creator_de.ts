<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>BackupsDialog</name>
    <message>
        <source>Backups</source>
        <translation>Sicherungen</translation>
    </message>
    <message>
        <source>The previous versions of rewritten sprites, newest first, kept in %1.</source>
        <translation>Die vorigen Fassungen überschriebener Sprites, die neuesten zuerst, aufbewahrt in %1.</translation>
    </message>
    <message>
        <source>When</source>
        <translation>Wann</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Aktion</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>&amp;Restore...</source>
        <translation>&amp;Wiederherstellen...</translation>
    </message>
    <message>
        <source>(not recorded)</source>
        <translation>(nicht aufgezeichnet)</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n Datei</numerusform>
            <numerusform>%n Dateien</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Dialog</name>
    <message>
        <source>Duplicate Sprite Manager</source>
        <translation>Duplikat-Sprite-Manager</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Duplicate Groups&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Duplikatgruppen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Frames&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Frames&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Select Main Copy</source>
        <translation>Hauptkopie wählen</translation>
    </message>
    <message>
        <source>Autoreplace All</source>
        <translation>Alle automatisch ersetzen</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Fertig</translation>
    </message>
</context>
<context>
    <name>EditMarks</name>
    <message>
        <source>Edited sprites: %1</source>
        <translation>Bearbeitete Sprites: %1</translation>
    </message>
    <message>
        <source> in 1 category (%1)</source>
        <translation> in 1 Kategorie (%1)</translation>
    </message>
    <message>
        <source> in %1 categories (%2)</source>
        <translation> in %1 Kategorien (%2)</translation>
    </message>
    <message>
        <source>%1 new</source>
        <translation>%1 neu</translation>
    </message>
    <message>
        <source>%1 missing</source>
        <translation>%1 fehlend</translation>
    </message>
    <message>
        <source>%1 unreadable</source>
        <translation>%1 unlesbar</translation>
    </message>
    <message>
        <source>edited</source>
        <translation>bearbeitet</translation>
    </message>
</context>
<context>
    <name>HelpWindow</name>
    <message>
        <source>Mothquill Creator User Guide</source>
        <translation>Mothquill Creator Benutzerhandbuch</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Mothquill Creator</source>
        <translation>Mothquill Creator</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Root Folders&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Stammordner&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Load Categories</source>
        <translation>Kategorien laden</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Atlases / Collections&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Atlanten / Sammlungen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Aktivieren</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Deaktivieren</translation>
    </message>
    <message>
        <source>Load Animations</source>
        <translation>Animationen laden</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Info&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Info&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Preview&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Vorschau&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>View Animation Duplicate Groups</source>
        <translation>Duplikatgruppen der Animation anzeigen</translation>
    </message>
    <message>
        <source>View All Duplicate Groups</source>
        <translation>Alle Duplikatgruppen anzeigen</translation>
    </message>
    <message>
        <source>Play Animation</source>
        <translation>Animation abspielen</translation>
    </message>
    <message>
        <source>Autoplay</source>
        <translation>Automatisch abspielen</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Animations&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Animationen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Filter animations</source>
        <translation>Animationen filtern</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Sprites&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:12pt; font-weight:600;&quot;&gt;Sprites&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Pack!</source>
        <translation>Packen!</translation>
    </message>
    <message>
        <source>Select Output Folder</source>
        <translation>Ausgabeordner wählen</translation>
    </message>
    <message>
        <source>Output folder path</source>
        <translation>Pfad des Ausgabeordners</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Zoom: %1%</source>
        <translation>Zoom: %1%</translation>
    </message>
    <message>
        <source>Loading all duplicates...</source>
        <translation>Alle Duplikate werden geladen...</translation>
    </message>
    <message>
        <source>(This might take a while)</source>
        <translation>(Das kann eine Weile dauern)</translation>
    </message>
    <message>
        <source>Loading animation duplicates...</source>
        <translation>Duplikate der Animation werden geladen...</translation>
    </message>
    <message>
        <source>%1 and %2 from %3.</source>
        <translation>%1 und %2 aus %3.</translation>
    </message>
    <message>
        <source>category</source>
        <translation>Kategorie</translation>
    </message>
    <message>
        <source>categories</source>
        <translation>Kategorien</translation>
    </message>
    <message>
        <source>sprite</source>
        <translation>Sprite</translation>
    </message>
    <message>
        <source>sprites</source>
        <translation>Sprites</translation>
    </message>
    <message>
        <source>root folder</source>
        <translation>Stammordner</translation>
    </message>
    <message>
        <source>root folders</source>
        <translation>Stammordnern</translation>
    </message>
    <message>
        <source>...and %1 more.</source>
        <translation>...und %1 weitere.</translation>
    </message>
    <message>
        <source>Select a base level animations folder (e.g. &quot;Knight&quot;)</source>
        <translation>Einen Animationsordner der obersten Ebene wählen (z. B. „Knight“)</translation>
    </message>
    <message>
        <source>This folder holds 1 root folder. Add it?</source>
        <translation>Dieser Ordner enthält 1 Stammordner. Hinzufügen?</translation>
    </message>
    <message>
        <source>This folder holds %1 root folders. Add them all?</source>
        <translation>Dieser Ordner enthält %1 Stammordner. Alle hinzufügen?</translation>
    </message>
    <message>
        <source>Add Root Folders</source>
        <translation>Stammordner hinzufügen</translation>
    </message>
    <message>
        <source>Duplicate File Selected</source>
        <translation>Datei bereits ausgewählt</translation>
    </message>
    <message>
        <source>Please select a JSON file not already in the list</source>
        <translation>Bitte eine JSON-Datei wählen, die noch nicht in der Liste steht</translation>
    </message>
    <message>
        <source>Inconsistent Base Path</source>
        <translation>Uneinheitlicher Basispfad</translation>
    </message>
    <message>
        <source>Please make sure all of your top level sprite folders are in the same directory. (For example, the Knight and Spells Anim folders should be in the same folder)</source>
        <translation>Bitte darauf achten, dass alle Sprite-Ordner der obersten Ebene im selben Verzeichnis liegen. (Zum Beispiel sollten die Ordner Knight und Spells Anim im selben Ordner liegen)</translation>
    </message>
    <message>
        <source>Categories loaded.</source>
        <translation>Kategorien geladen.</translation>
    </message>
    <message>
        <source>Unreadable Sprite Info</source>
        <translation>Unlesbare Sprite-Angaben</translation>
    </message>
    <message>
        <source>Some sprite information could not be used; everything else was loaded.
%1</source>
        <translation>Einige Sprite-Angaben konnten nicht verwendet werden; alles andere wurde geladen.
%1</translation>
    </message>
    <message>
        <source>Animations loaded.</source>
        <translation>Animationen geladen.</translation>
    </message>
    <message>
        <source>Could not save the program&apos;s state: %1</source>
        <translation>Der Zustand des Programms konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Could not create the folder &quot;%1&quot;; choices will not be remembered.</source>
        <translation>Der Ordner „%1“ konnte nicht angelegt werden; Einstellungen werden nicht gemerkt.</translation>
    </message>
    <message>
        <source>Could not create &quot;%1&quot; (%2); choices will not be remembered.</source>
        <translation>„%1“ konnte nicht angelegt werden (%2); Einstellungen werden nicht gemerkt.</translation>
    </message>
    <message>
        <source>Could not read &quot;%1&quot; (it %2); choices will not be remembered.</source>
        <translation>„%1“ konnte nicht gelesen werden (es %2); Einstellungen werden nicht gemerkt.</translation>
    </message>
    <message>
        <source>The saved state could not be read (%1) nor moved aside; it is left as it is and choices will not be saved this time.</source>
        <translation>Der gespeicherte Zustand konnte nicht gelesen (%1) und auch nicht beiseitegelegt werden; er bleibt, wie er ist, und Einstellungen werden diesmal nicht gespeichert.</translation>
    </message>
    <message>
        <source>Could not create &quot;%1&quot;: %2</source>
        <translation>„%1“ konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>The saved state could not be read (%1); it was kept as &quot;%2&quot; and what could be read was restored.</source>
        <translation>Der gespeicherte Zustand konnte nicht gelesen werden (%1); er wurde als „%2“ aufbewahrt, und was lesbar war, wurde wiederhergestellt.</translation>
    </message>
    <message>
        <source>The vanilla record &quot;%1&quot; %2; edited sprites are not marked.</source>
        <translation>Der Vanilla-Eintrag „%1“ %2; bearbeitete Sprites werden nicht markiert.</translation>
    </message>
    <message>
        <source>Comparing the sprites with the vanilla record...</source>
        <translation>Die Sprites werden mit dem Vanilla-Eintrag verglichen...</translation>
    </message>
    <message>
        <source>Could not keep the fingerprint cache for the next start: %1</source>
        <translation>Der Fingerabdruck-Cache konnte nicht für den nächsten Start behalten werden: %1</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Add Root Folder...</source>
        <translation>Stammordner &amp;hinzufügen...</translation>
    </message>
    <message>
        <source>&amp;Remove Root Folder</source>
        <translation>Stammordner &amp;entfernen</translation>
    </message>
    <message>
        <source>&amp;Load Categories</source>
        <translation>Kategorien &amp;laden</translation>
    </message>
    <message>
        <source>Open Rece&amp;nt</source>
        <translation>&amp;Zuletzt geöffnet</translation>
    </message>
    <message>
        <source>The folder %1 is no longer there.</source>
        <translation>Der Ordner %1 ist nicht mehr vorhanden.</translation>
    </message>
    <message>
        <source>No Recent Folders</source>
        <translation>Keine zuletzt geöffneten Ordner</translation>
    </message>
    <message>
        <source>Record &amp;Untouched Dump...</source>
        <translation>&amp;Unberührten Dump aufzeichnen...</translation>
    </message>
    <message>
        <source>&amp;Select Output Folder...</source>
        <translation>Ausgabeordner &amp;wählen...</translation>
    </message>
    <message>
        <source>Open Output &amp;Folder</source>
        <translation>Ausgabe&amp;ordner öffnen</translation>
    </message>
    <message>
        <source>Invalid Output Path</source>
        <translation>Ungültiger Ausgabepfad</translation>
    </message>
    <message>
        <source>Please select a valid directory to output packed sprites into</source>
        <translation>Bitte ein gültiges Verzeichnis für die gepackten Sprites wählen</translation>
    </message>
    <message>
        <source>&amp;Backups...</source>
        <translation>&amp;Sicherungen...</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Undo Last Change</source>
        <translation>&amp;Letzte Änderung rückgängig machen</translation>
    </message>
    <message>
        <source>&amp;Preferences...</source>
        <translation>&amp;Einstellungen...</translation>
    </message>
    <message>
        <source>&amp;Sprites</source>
        <translation>&amp;Sprites</translation>
    </message>
    <message>
        <source>&amp;Enable</source>
        <translation>&amp;Aktivieren</translation>
    </message>
    <message>
        <source>&amp;Disable</source>
        <translation>&amp;Deaktivieren</translation>
    </message>
    <message>
        <source>Load &amp;Animations</source>
        <translation>A&amp;nimationen laden</translation>
    </message>
    <message>
        <source>View Animation Duplicate &amp;Groups</source>
        <translation>Duplikat&amp;gruppen der Animation anzeigen</translation>
    </message>
    <message>
        <source>View All Duplicate Gr&amp;oups</source>
        <translation>Alle Duplikatgr&amp;uppen anzeigen</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation>&amp;Aktualisieren</translation>
    </message>
    <message>
        <source>Zoom &amp;In</source>
        <translation>Hinein&amp;zoomen</translation>
    </message>
    <message>
        <source>Zoom &amp;Out</source>
        <translation>Hera&amp;uszoomen</translation>
    </message>
    <message>
        <source>&amp;Actual Size</source>
        <translation>&amp;Originalgröße</translation>
    </message>
    <message>
        <source>&amp;Fit</source>
        <translation>&amp;Einpassen</translation>
    </message>
    <message>
        <source>&amp;Play Animation</source>
        <translation>Animation abs&amp;pielen</translation>
    </message>
    <message>
        <source>&amp;Pack</source>
        <translation>&amp;Packen</translation>
    </message>
    <message>
        <source>&amp;Pack!</source>
        <translation>&amp;Packen!</translation>
    </message>
    <message>
        <source>Pack &amp;Edited Only</source>
        <translation>Nur &amp;bearbeitete packen</translation>
    </message>
    <message>
        <source>&amp;Repack Everything</source>
        <translation>&amp;Alles neu packen</translation>
    </message>
    <message>
        <source>&amp;Smallest Files (slower)</source>
        <translation>&amp;Kleinste Dateien (langsamer)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;User Guide</source>
        <translation>&amp;Benutzerhandbuch</translation>
    </message>
    <message>
        <source>User Guide</source>
        <translation>Benutzerhandbuch</translation>
    </message>
    <message>
        <source>The user guide (guide.md) was not found beside the program.</source>
        <translation>Das Benutzerhandbuch (guide.md) wurde neben dem Programm nicht gefunden.</translation>
    </message>
    <message>
        <source>&amp;About Mothquill Creator</source>
        <translation>&amp;Über Mothquill Creator</translation>
    </message>
    <message>
        <source>Mothquill Creator %1

Browse, keep in step and pack the sprites of a game dump.

Licence: MIT
Qt %2</source>
        <translation>Mothquill Creator %1

Die Sprites eines Spiel-Dumps durchsehen, im Gleichschritt halten und packen.

Lizenz: MIT
Qt %2</translation>
    </message>
    <message>
        <source>About Mothquill Creator</source>
        <translation>Über Mothquill Creator</translation>
    </message>
    <message>
        <source>%v of %m</source>
        <translation>%v von %m</translation>
    </message>
    <message>
        <source>Packing atlases...</source>
        <translation>Atlanten werden gepackt...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Cancelling after the atlas being written...</source>
        <translation>Abbruch nach dem Atlas, der gerade geschrieben wird...</translation>
    </message>
    <message>
        <source>Skipped %1: no edited, new, missing or unreadable sprites.</source>
        <translation>%1 übersprungen: keine bearbeiteten, neuen, fehlenden oder unlesbaren Sprites.</translation>
    </message>
    <message>
        <source>The vanilla record &quot;%1&quot; %2, so edited sprites cannot be told from untouched ones.</source>
        <translation>Der Vanilla-Eintrag „%1“ %2, daher lassen sich bearbeitete Sprites nicht von unberührten unterscheiden.</translation>
    </message>
    <message>
        <source>does not exist</source>
        <translation>existiert nicht</translation>
    </message>
    <message>
        <source>Nothing packed. %1</source>
        <translation>Nichts gepackt. %1</translation>
    </message>
    <message>
        <source>No Vanilla Record</source>
        <translation>Kein Vanilla-Eintrag</translation>
    </message>
    <message>
        <source>%1 Nothing was packed.
Record the untouched dump once, before anything is repainted (File, Record Untouched Dump...).</source>
        <translation>%1 Es wurde nichts gepackt.
Den unberührten Dump einmal aufzeichnen, bevor etwas übermalt wird (Datei, Unberührten Dump aufzeichnen...).</translation>
    </message>
    <message>
        <source>Duplicates not checked: %1</source>
        <translation>Duplikate nicht geprüft: %1</translation>
    </message>
    <message>
        <source>Some duplicate sprites are not modified</source>
        <translation>Einige duplizierte Sprites sind nicht verändert</translation>
    </message>
    <message>
        <source>This means that a group of duplicates either is all vanilla, or the non-vanilla sprites do not match. You can continue if you intentionally left duplicate sprites different / vanilla. Would you like to continue packing?</source>
        <translation>Das heißt, eine Duplikatgruppe ist entweder ganz im Originalzustand, oder ihre veränderten Sprites stimmen nicht überein. Wenn duplizierte Sprites absichtlich verschieden oder im Originalzustand gelassen wurden, kann fortgefahren werden. Mit dem Packen fortfahren?</translation>
    </message>
    <message>
        <source>Packing cancelled.</source>
        <translation>Packen abgebrochen.</translation>
    </message>
    <message>
        <source>Packing cancelled: %1 of %2 written.</source>
        <translation>Packen abgebrochen: %1 von %2 geschrieben.</translation>
    </message>
    <message>
        <source>atlas</source>
        <translation>Atlas</translation>
    </message>
    <message>
        <source>atlases</source>
        <translation>Atlanten</translation>
    </message>
    <message>
        <source>Error Writing Files</source>
        <translation>Fehler beim Schreiben der Dateien</translation>
    </message>
    <message>
        <source>Please make sure none of the output files are currently open</source>
        <translation>Bitte sicherstellen, dass keine der Ausgabedateien gerade geöffnet ist</translation>
    </message>
    <message>
        <source>Packing failed: file in use.</source>
        <translation>Packen fehlgeschlagen: Datei in Gebrauch.</translation>
    </message>
    <message>
        <source>Done packing, with problems.</source>
        <translation>Packen fertig, mit Problemen.</translation>
    </message>
    <message>
        <source>Atlases Incomplete</source>
        <translation>Atlanten unvollständig</translation>
    </message>
    <message>
        <source>Some atlases were skipped or have transparent holes where a sprite could not be read; every other atlas was written whole.
%1</source>
        <translation>Einige Atlanten wurden übersprungen oder haben durchsichtige Lücken, wo ein Sprite nicht gelesen werden konnte; jeder andere Atlas wurde vollständig geschrieben.
%1</translation>
    </message>
    <message>
        <source>Done packing.</source>
        <translation>Packen fertig.</translation>
    </message>
    <message>
        <source>Packing sprites...</source>
        <translation>Sprites werden gepackt...</translation>
    </message>
    <message>
        <source>Nothing to pack: no enabled category holds an edited, new, missing or unreadable sprite.</source>
        <translation>Nichts zu packen: keine aktivierte Kategorie enthält ein bearbeitetes, neues, fehlendes oder unlesbares Sprite.</translation>
    </message>
    <message>
        <source>Nothing to pack: no enabled category has sprites.</source>
        <translation>Nichts zu packen: keine aktivierte Kategorie hat Sprites.</translation>
    </message>
    <message>
        <source>%1: %2 of %3</source>
        <translation>%1: %2 von %3</translation>
    </message>
    <message>
        <source>%1.png unchanged</source>
        <translation>%1.png unverändert</translation>
    </message>
    <message>
        <source>Wrote %1.png (%2 x %3).</source>
        <translation>%1.png geschrieben (%2 x %3).</translation>
    </message>
    <message>
        <source>Select a folder to output packed sprites into</source>
        <translation>Einen Ordner für die gepackten Sprites wählen</translation>
    </message>
    <message>
        <source>Output folder selected.</source>
        <translation>Ausgabeordner gewählt.</translation>
    </message>
    <message>
        <source>Record Untouched Dump</source>
        <translation>Unberührten Dump aufzeichnen</translation>
    </message>
    <message>
        <source>Add the root folders of the untouched dump and press Load Categories first.</source>
        <translation>Zuerst die Stammordner des unberührten Dumps hinzufügen und Kategorien laden drücken.</translation>
    </message>
    <message>
        <source>This fingerprints every sprite of the loaded root folders and writes two files:
- the vanilla record, %1, against which edited sprites are shown in bold and counted;
- your duplicates table, %2, the groups of copies the Duplicate Sprite Manager keeps in step.

Do this once, on the untouched dump, before anything is repainted: a sprite repainted by then would count as untouched, and its copies would no longer be found.

Record the dump now?</source>
        <translation>Dies erstellt einen Fingerabdruck jedes Sprites der geladenen Stammordner und schreibt zwei Dateien:
- den Vanilla-Eintrag, %1, mit dem verglichen bearbeitete Sprites fett angezeigt und gezählt werden;
- Ihre Duplikattabelle, %2, die Gruppen von Kopien, die der Duplikat-Sprite-Manager im Gleichschritt hält.

Dies einmal tun, am unberührten Dump, bevor etwas übermalt wird: ein bis dahin übermaltes Sprite zählte als unberührt, und seine Kopien würden nicht mehr gefunden.

Den Dump jetzt aufzeichnen?</translation>
    </message>
    <message>
        <source>Replace Recorded Files</source>
        <translation>Aufgezeichnete Dateien ersetzen</translation>
    </message>
    <message>
        <source>Already there:
%1

Replace with a record of the dump as it is now? Only do this when no sprite has been repainted. The old files are kept in the backups folder, %2.</source>
        <translation>Bereits vorhanden:
%1

Durch eine Aufzeichnung des Dumps in seinem jetzigen Zustand ersetzen? Nur tun, wenn noch kein Sprite übermalt wurde. Die alten Dateien werden im Sicherungsordner %2 aufbewahrt.</translation>
    </message>
    <message>
        <source>Fingerprinting every sprite for the vanilla record...</source>
        <translation>Fingerabdrücke aller Sprites für den Vanilla-Eintrag werden erstellt...</translation>
    </message>
    <message>
        <source>Cancelling after the current step...</source>
        <translation>Abbruch nach dem aktuellen Schritt...</translation>
    </message>
    <message>
        <source>Grouping identical sprites for the duplicates table...</source>
        <translation>Gleiche Sprites werden für die Duplikattabelle gruppiert...</translation>
    </message>
    <message>
        <source>Recording the untouched dump was cancelled; nothing was written.</source>
        <translation>Das Aufzeichnen des unberührten Dumps wurde abgebrochen; es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>%1: the folder cannot be created</source>
        <translation>%1: Der Ordner kann nicht angelegt werden</translation>
    </message>
    <message>
        <source>Wrote the vanilla record %1: %2.</source>
        <translation>Vanilla-Eintrag %1 geschrieben: %2.</translation>
    </message>
    <message>
        <source>%1: not written (%2)</source>
        <translation>%1: nicht geschrieben (%2)</translation>
    </message>
    <message>
        <source>%1: not written, as some sprites could not be read</source>
        <translation>%1: nicht geschrieben, da einige Sprites nicht gelesen werden konnten</translation>
    </message>
    <message>
        <source>Wrote the duplicates table %1: %2.</source>
        <translation>Duplikattabelle %1 geschrieben: %2.</translation>
    </message>
    <message>
        <source>group</source>
        <translation>Gruppe</translation>
    </message>
    <message>
        <source>groups</source>
        <translation>Gruppen</translation>
    </message>
    <message>
        <source>The old file was kept in %1.</source>
        <translation>Die alte Datei wurde in %1 aufbewahrt.</translation>
    </message>
    <message>
        <source>The old files were kept in %1.</source>
        <translation>Die alten Dateien wurden in %1 aufbewahrt.</translation>
    </message>
    <message>
        <source>1 sprite could not be read and is not in the vanilla record.</source>
        <translation>1 Sprite konnte nicht gelesen werden und fehlt im Vanilla-Eintrag.</translation>
    </message>
    <message>
        <source>%1 sprites could not be read and are not in the vanilla record.</source>
        <translation>%1 Sprites konnten nicht gelesen werden und fehlen im Vanilla-Eintrag.</translation>
    </message>
    <message>
        <source>Duplicates table: %1 (%2 %3).</source>
        <translation>Duplikattabelle: %1 (%2 %3).</translation>
    </message>
    <message>
        <source>No duplicate group has two copies among the sprites the filter &quot;%1&quot; shows: clear the filter to see every group.</source>
        <translation>Keine Duplikatgruppe hat zwei Kopien unter den Sprites, die der Filter „%1“ zeigt: den Filter leeren, um alle Gruppen zu sehen.</translation>
    </message>
    <message>
        <source>Put back the %1 that %2 rewrote (%3)? What they hold now is backed up first.</source>
        <translation>Die %1 zurückholen, die %2 überschrieben hat (%3)? Ihr jetziger Inhalt wird vorher gesichert.</translation>
    </message>
    <message>
        <source>an unrecorded action</source>
        <translation>eine nicht aufgezeichnete Aktion</translation>
    </message>
    <message>
        <source>%1 restored from %2.</source>
        <translation>%1 aus %2 wiederhergestellt.</translation>
    </message>
    <message>
        <source>Undo Last Change</source>
        <translation>Letzte Änderung rückgängig machen</translation>
    </message>
    <message>
        <source>Nothing to undo: no change made in this window has a backup left.</source>
        <translation>Nichts rückgängig zu machen: keine in diesem Fenster gemachte Änderung hat noch eine Sicherung.</translation>
    </message>
    <message>
        <source>Restore Backup</source>
        <translation>Sicherung wiederherstellen</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n Datei</numerusform>
            <numerusform>%n Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>Export Animation</source>
        <translation>Animation exportieren</translation>
    </message>
    <message>
        <source>Load the animations and choose the one to export first.</source>
        <translation>Laden Sie zuerst die Animationen und wählen Sie die zu exportierende.</translation>
    </message>
    <message>
        <source>Animated WebP (*.webp);;Animated GIF (*.gif)</source>
        <translation>Animiertes WebP (*.webp);;Animiertes GIF (*.gif)</translation>
    </message>
    <message>
        <source>%1 ends in neither .webp nor .gif; please choose one of them.</source>
        <translation>%1 endet weder auf .webp noch auf .gif; bitte wählen Sie eines davon.</translation>
    </message>
    <message>
        <source>Exporting %1...</source>
        <translation>%1 wird exportiert...</translation>
    </message>
    <message>
        <source>%1 cannot be read (%2)</source>
        <translation>%1 kann nicht gelesen werden (%2)</translation>
    </message>
    <message>
        <source>The animation was not exported.</source>
        <translation>Die Animation wurde nicht exportiert.</translation>
    </message>
    <message>
        <source>%1 could not be written: %2.</source>
        <translation>%1 konnte nicht geschrieben werden: %2.</translation>
    </message>
    <message numerus="yes">
        <source>%n frame(s)</source>
        <translation>
            <numerusform>%n Bild</numerusform>
            <numerusform>%n Bilder</numerusform>
        </translation>
    </message>
    <message>
        <source>Exported %1 to %2: %3 of %4x%5, %6 ms a frame.</source>
        <translation>%1 nach %2 exportiert: %3 mit %4x%5, %6 ms je Bild.</translation>
    </message>
    <message>
        <source>%1 of more than 256 colours reduced to 256 for the GIF.</source>
        <translation>%1 mit mehr als 256 Farben für das GIF auf 256 reduziert.</translation>
    </message>
    <message>
        <source>&amp;Export Animation...</source>
        <translation>Animation e&amp;xportieren...</translation>
    </message>
    <message>
        <source>&amp;Compare</source>
        <translation>Ver&amp;gleichen</translation>
    </message>
    <message>
        <source>Pack on Sa&amp;ve</source>
        <translation>Beim Speichern pa&amp;cken</translation>
    </message>
    <message>
        <source>Pack on Save off.</source>
        <translation>Packen beim Speichern aus.</translation>
    </message>
    <message>
        <source>Pack on Save on: saves are packed once categories are loaded.</source>
        <translation>Packen beim Speichern an: Gespeichertes wird gepackt, sobald Kategorien geladen sind.</translation>
    </message>
    <message>
        <source>Pack on Save on: a sprite saved in any of %1 repacks its categories into the output folder (without the duplicates check of Pack!).</source>
        <translation>Packen beim Speichern an: beobachtet werden %1; ein dort gespeichertes Sprite packt seine Kategorien neu in den Ausgabeordner (ohne die Duplikatprüfung von Pack!).</translation>
    </message>
    <message>
        <source>folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>folders</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Pack on Save cannot watch %1, first &quot;%2&quot; (the system&apos;s limit of watched folders may be reached); saves there are not packed.</source>
        <translation>Packen beim Speichern kann %1 nicht beobachten, zuerst „%2“ (die Grenze des Systems für beobachtete Ordner ist womöglich erreicht); dort Gespeichertes wird nicht gepackt.</translation>
    </message>
    <message>
        <source>Pack on Save: nothing packed. %1</source>
        <translation>Packen beim Speichern: nichts gepackt. %1</translation>
    </message>
    <message>
        <source>wrote %1.png (%2 x %3)</source>
        <translation>%1.png geschrieben (%2 x %3)</translation>
    </message>
    <message>
        <source>Pack on Save failed: file in use. Make sure none of the output files are open; the next save packs again.</source>
        <translation>Packen beim Speichern fehlgeschlagen: Datei in Benutzung. Bitte sicherstellen, dass keine der Ausgabedateien geöffnet ist; das nächste Speichern packt erneut.</translation>
    </message>
    <message>
        <source>Pack on Save, with problems: %1 in %2 s.</source>
        <translation>Packen beim Speichern, mit Problemen: %1 in %2 s.</translation>
    </message>
    <message>
        <source>Pack on Save: %1 in %2 s.</source>
        <translation>Packen beim Speichern: %1 in %2 s.</translation>
    </message>
    <message>
        <source>Shows each frame beside its untouched copy; hold Space on the frame list to see the untouched frame alone.</source>
        <translation>Zeigt jedes Frame neben seiner unberührten Kopie; die Leertaste in der Frame-Liste gedrückt halten, um nur das unberührte Frame zu sehen.</translation>
    </message>
    <message>
        <source>Revert to Untouched</source>
        <translation>Auf unberührt zurücksetzen</translation>
    </message>
    <message>
        <source>Reverted %1 to its untouched copy.</source>
        <translation>%1 auf seine unberührte Kopie zurückgesetzt.</translation>
    </message>
    <message>
        <source>%1 is already untouched.</source>
        <translation>%1 ist bereits unberührt.</translation>
    </message>
    <message>
        <source>The replaced file was kept in %1; Undo Last Change puts it back.</source>
        <translation>Die ersetzte Datei wurde in %1 aufbewahrt; Letzte Änderung rückgängig machen stellt sie wieder her.</translation>
    </message>
    <message>
        <source>Keep an Untouched Copy</source>
        <translation>Unberührte Kopie aufbewahren</translation>
    </message>
    <message>
        <source>Also keep a copy of every untouched sprite file, %1, in %2?

With it, the preview shows a frame&apos;s untouched picture while Space is held on the frame list, View, Compare shows both side by side, and Revert to Untouched in a frame&apos;s menu puts the untouched file back. On a file system that shares copied blocks (Btrfs, XFS) it takes next to no space.</source>
        <translation>Auch eine Kopie jeder unberührten Sprite-Datei, %1, in %2 aufbewahren?

Damit zeigt die Vorschau das unberührte Bild eines Frames, solange die Leertaste in der Frame-Liste gedrückt ist, Ansicht, Vergleichen zeigt beide nebeneinander, und Auf unberührt zurücksetzen im Menü eines Frames stellt die unberührte Datei wieder her. Auf einem Dateisystem, das kopierte Blöcke teilt (Btrfs, XFS), braucht sie kaum Platz.</translation>
    </message>
    <message>
        <source>%1 %2; no untouched copy was kept.</source>
        <translation>%1 %2; es wurde keine unberührte Kopie aufbewahrt.</translation>
    </message>
    <message>
        <source>Keeping an untouched copy of every sprite file...</source>
        <translation>Eine unberührte Kopie jeder Sprite-Datei wird aufbewahrt...</translation>
    </message>
    <message>
        <source>Keeping the untouched copy was cancelled; there is none now.</source>
        <translation>Das Aufbewahren der unberührten Kopie wurde abgebrochen; jetzt gibt es keine.</translation>
    </message>
    <message>
        <source>No untouched copy was kept: %1</source>
        <translation>Es wurde keine unberührte Kopie aufbewahrt: %1</translation>
    </message>
    <message>
        <source>sprite file</source>
        <translation>Sprite-Datei</translation>
    </message>
    <message>
        <source>sprite files</source>
        <translation>Sprite-Dateien</translation>
    </message>
    <message>
        <source>Kept an untouched copy of %1 (%2) in %3.</source>
        <translation>Unberührte Kopie von %1 (%2) in %3 aufbewahrt.</translation>
    </message>
    <message>
        <source>%1 of them share their blocks with the dump.</source>
        <translation>%1 davon teilen ihre Blöcke mit dem Dump.</translation>
    </message>
    <message>
        <source>No untouched copy is kept: keep one with File, Record Untouched Dump...</source>
        <translation>Es wird keine unberührte Kopie aufbewahrt: eine mit Datei, Unberührten Dump aufzeichnen... anlegen</translation>
    </message>
    <message>
        <source>The untouched copy does not hold this frame.</source>
        <translation>Die unberührte Kopie enthält dieses Frame nicht.</translation>
    </message>
</context>
<context>
    <name>PlaybackControls</name>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>Milliseconds a frame (%1 frames a second)</source>
        <translation>Millisekunden je Bild (%1 Bilder je Sekunde)</translation>
    </message>
    <message>
        <source>Speed:</source>
        <translation>Tempo:</translation>
    </message>
    <message>
        <source>Pre&amp;vious Frame</source>
        <translation>&amp;Vorheriges Bild</translation>
    </message>
    <message>
        <source>&amp;Next Frame</source>
        <translation>&amp;Nächstes Bild</translation>
    </message>
    <message>
        <source>Slo&amp;wer</source>
        <translation>&amp;Langsamer</translation>
    </message>
    <message>
        <source>Fa&amp;ster</source>
        <translation>&amp;Schneller</translation>
    </message>
    <message>
        <source>&amp;Loop</source>
        <translation>&amp;Wiederholen</translation>
    </message>
    <message>
        <source>Onion S&amp;kin</source>
        <translation>Onion-S&amp;kin</translation>
    </message>
    <message>
        <source>Frame %1 of %2: %3</source>
        <translation>Bild %1 von %2: %3</translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message>
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>The desktop&apos;s default program</source>
        <translation>Das Standardprogramm des Desktops</translation>
    </message>
    <message>
        <source>&amp;Browse...</source>
        <translation>&amp;Durchsuchen...</translation>
    </message>
    <message>
        <source>&amp;Image editor:</source>
        <translation>&amp;Bildbearbeitung:</translation>
    </message>
    <message>
        <source>The command that opens a sprite, %f standing for the file, for example:
gimp %f
Leave it empty to use the desktop&apos;s default program for PNG files.</source>
        <translation>Der Befehl, der ein Sprite öffnet, wobei %f für die Datei steht, zum Beispiel:
gimp %f
Leer lassen, um das Standardprogramm des Desktops für PNG-Dateien zu verwenden.</translation>
    </message>
    <message>
        <source>Choose the Image Editor</source>
        <translation>Bildbearbeitungsprogramm wählen</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Duplicate Sprite Manager</source>
        <translation>Duplikat-Sprite-Manager</translation>
    </message>
</context>
<context>
    <name>WizardDialog</name>
    <message>
        <source>file</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>%1 rewritten.</source>
        <translation>%1 überschrieben.</translation>
    </message>
    <message>
        <source>%1 rewritten; their previous versions are in &quot;%2&quot;.</source>
        <translation>%1 überschrieben; ihre vorigen Fassungen liegen in „%2“.</translation>
    </message>
    <message>
        <source>1 group</source>
        <translation>1 Gruppe</translation>
    </message>
    <message>
        <source>%1 groups</source>
        <translation>%1 Gruppen</translation>
    </message>
    <message>
        <source>The duplicates table could not be read, so no duplicate groups are shown.</source>
        <translation>Die Duplikattabelle konnte nicht gelesen werden, daher werden keine Duplikatgruppen angezeigt.</translation>
    </message>
    <message>
        <source>Checking duplicate groups...</source>
        <translation>Duplikatgruppen werden geprüft...</translation>
    </message>
    <message>
        <source>Filter groups (key or path)</source>
        <translation>Gruppen filtern (Schlüssel oder Pfad)</translation>
    </message>
    <message>
        <source>Show only groups with work</source>
        <translation>Nur Gruppen mit offener Arbeit zeigen</translation>
    </message>
    <message>
        <source>Groups out of step first, then those nobody repainted</source>
        <translation>Zuerst Gruppen, die nicht im Gleichschritt sind, dann die, die niemand übermalt hat</translation>
    </message>
    <message>
        <source>Duplicates replaced with selected sprite.</source>
        <translation>Duplikate durch das gewählte Sprite ersetzt.</translation>
    </message>
    <message>
        <source>Every copy already shows the selected sprite; no file was rewritten.</source>
        <translation>Jede Kopie zeigt bereits das gewählte Sprite; keine Datei wurde überschrieben.</translation>
    </message>
    <message>
        <source>The group is already in step: every copy shows the selected sprite; no file was rewritten.</source>
        <translation>Die Gruppe ist bereits im Gleichschritt: jede Kopie zeigt das gewählte Sprite; keine Datei wurde überschrieben.</translation>
    </message>
    <message>
        <source>Copying changed sprites to their duplicates...</source>
        <translation>Geänderte Sprites werden auf ihre Duplikate kopiert...</translation>
    </message>
    <message>
        <source>All changed sprites have been copied to their duplicates.</source>
        <translation>Alle geänderten Sprites wurden auf ihre Duplikate kopiert.</translation>
    </message>
    <message>
        <source>%1 copied, %2 already in step.</source>
        <translation>%1 kopiert, %2 bereits im Gleichschritt.</translation>
    </message>
</context>
<context>
    <name>desktop</name>
    <message>
        <source>Could not open %1: no program to open it was found.</source>
        <translation>%1 konnte nicht geöffnet werden: kein Programm zum Öffnen gefunden.</translation>
    </message>
    <message>
        <source>Could not open %1 in the image editor: its command &quot;%2&quot; names no program; set it in Edit &gt; Preferences.</source>
        <translation>%1 konnte nicht in der Bildbearbeitung geöffnet werden: ihr Befehl „%2“ nennt kein Programm; unter Bearbeiten &gt; Einstellungen festlegen.</translation>
    </message>
    <message>
        <source>Could not open %1 in the image editor: the program %2 was not found or cannot be run; set it in Edit &gt; Preferences.</source>
        <translation>%1 konnte nicht in der Bildbearbeitung geöffnet werden: das Programm %2 wurde nicht gefunden oder kann nicht gestartet werden; unter Bearbeiten &gt; Einstellungen festlegen.</translation>
    </message>
    <message>
        <source>Could not open %1 in the image editor: %2 did not start (%3).</source>
        <translation>%1 konnte nicht in der Bildbearbeitung geöffnet werden: %2 ist nicht gestartet (%3).</translation>
    </message>
</context>
<context>
    <name>fileactions</name>
    <message>
        <source>Open in Image Editor</source>
        <translation>In Bildbearbeitung öffnen</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner anzeigen</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Pfad kopieren</translation>
    </message>
</context>
</TS>
