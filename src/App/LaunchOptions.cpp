/*
 * Walks the arguments after the program name once, setting a flag for each known switch and
 * keeping each argument without a leading dash as a link; other dashed arguments are ignored.
 */
#include "App/LaunchOptions.h"

LaunchOptions LaunchOptions::parse(const QStringList &arguments)
{
    LaunchOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // --smoke-screenshot takes the next argument whatever it is, so "--smoke-screenshot -x"
        // saves to "-x"; as the last argument it is ignored like an unknown switch.
        if (argument == QLatin1String("-testArtwork"))
            options.testArtwork = true;
        else if (argument == QLatin1String("-testPlayback"))
            options.testPlayback = true;
        else if (argument == QLatin1String("--smoke-screenshot") && i + 1 < arguments.size())
            options.smokeScreenshot = arguments.at(++i);
        else if (argument == QLatin1String("--report-first-frame"))
            options.reportFirstFrame = true;
        else if (argument == QLatin1String("--report-account"))
            options.reportAccount = true;
        else if (!argument.startsWith(QLatin1Char('-')))
            options.links.append(argument);
    }
    return options;
}
