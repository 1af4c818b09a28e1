#include <cstdio>
#include <string>

#include "crt.h"
#include "game.h"
#include "graph.h"
#include "scan.h"
#include "scancode.h"
#include "scene.h"
#include "system.h"

void Abort(std::string_view msg) {
    std::string line(msg);
    line += ": ";
    line += GraphErrorMsg(GraphResult());
    line += '\n';
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    Halt(1);
}

void RegisterBuiltins() {
    constexpr std::pair<Driver, std::string_view> drivers[] = {
        {CGA, "CGA"}, {EGAVGA, "EGA/VGA"}, {Herc, "Herc"}, {ATT, "AT&T"}, {PC3270, "PC 3270"},
    };
    for (const auto& [d, label] : drivers) {
        if (RegisterDriver(d) < 0) Abort(label);
    }
    constexpr std::pair<FontId, std::string_view> fonts[] = {
        {GothicFont, "Gothic"}, {SansSerifFont, "SansSerif"}, {SmallFont, "Small"}, {TriplexFont, "Triplex"},
    };
    for (const auto& [f, label] : fonts) {
        if (RegisterFont(f) < 0) Abort(label);
    }
}

void OpenGraph() {
    gd = 1;
    gm = 1;
    InitGraph(gd, gm, "");
}

int RunProgram() {
    try {
        RegisterBuiltins();
        // Game controllers press the players' keys as they are set now.
        SetRoleKeys([](int who, int role) {
            return static_cast<int>(dtas[static_cast<std::size_t>(who)][static_cast<std::size_t>(role)]);
        });
        // Start-up.
        Randomize();
        ClrScr();
        interpar();
        pilotpar();
        Initvar();
        Copyright();
        OpenGraph();
        Blink(159, 99, 5, 45);
        ClearDevice();
        Tast_On();
        Presentation();
        Waitkey();
        // Match loop.
        for (;;) {
            Masterscreen();
            // Where the run stands, for the machines of a shared run: in a
            // game each keyboard plays its own rider.
            SetScene(Scene::Game);
            Game();
            SetScene(Scene::Menus);
            Waitkey();
            SetScene(Scene::Winners);
            ClearDevice();
            Recscreen(2, 3);
            WinnerTable();
            Waitkey();
            SetScene(Scene::Menus);
            if (tasti[KeyEsc] == 1) break;
        }
        // Shut-down.
        ClearDevice();
        Blink(159, 99, 5, 45);
        CloseGraph();
        Tast_Off();
        return 0;
    } catch (const ProgramEnd& end) {
        // The window closed or the program ended early: leave the keyboard and
        // the speaker as they were found.
        Tast_Off();
        NoSound();
        return end.code;
    }
}
